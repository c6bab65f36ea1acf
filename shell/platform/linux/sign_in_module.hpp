#pragma once
// The page commands of a sign-in through the system browser ("plugin:sign_in|...").
// One flow at a time: a new `listen` cancels the one before.
//   listen        opens the loopback listener; resolves {redirectTo}
//   open_browser  {url}: opens the provider's page in the system browser
//   wait          {redirectTo}: answers at once {code} or {error, error_description}
//                 from the redirect, {closed: "timeout" | "cancelled"}, or
//                 {pending: true} while the listener waits; the page asks again
//   cancel        closes the listener
// `wait` answers at once rather than holding the page's reply: WebKitGTK 6.0
// drops its shared script context after a while of quiet, and a reply held over
// that (with its context) ends in the context's release from under it.
#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include "core/permissions/call_handling.hpp"
#include "platform/linux/loopback_redirect.hpp"
#include "platform/linux/webkit_gtk.hpp"

namespace slatewise::linux_desktop {

class SignInModule {
public:
    // A teacher who closed the browser tab is not waited for longer than this.
    static constexpr std::chrono::minutes kTimeout{5};

    SignInModule();
    ~SignInModule();
    SignInModule(const SignInModule&) = delete;
    SignInModule& operator=(const SignInModule&) = delete;

    // False for a command this module does not have.
    bool dispatch(std::string_view command, const Invocation& invocation, const Responder& responder,
                  GtkWindow* window);

private:
    void listen(const Responder& responder, GtkWindow* window);
    void wait(const nlohmann::json& payload, const Responder& responder);
    void ended(const LoopbackRedirect::Ending& ending);

    std::unique_ptr<LoopbackRedirect> listener_;
    std::optional<nlohmann::json> answer_;  // kept until a wait takes it
    GWeakRef window_;                       // brought to the front when the answer comes
};

}  // namespace slatewise::linux_desktop

#pragma once
// The rules of the page side of the command bridge that do not depend on the
// web engine: reading a call, which page address it is trusted to come from,
// and how many forged calls a page may leave unanswered.
#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "core/permissions/call_handling.hpp"

namespace slatewise {

// The page address a call is checked against. The committed address (the
// document the engine shows) is the trusted one; when it is on the local
// origin, the address the bridge script took at document start is used, and
// it must be on the local origin too or the call is treated as foreign. So a
// document still running after a navigation cannot speak for the new one.
std::string trusted_page_url(std::string_view committed_url, std::string_view presented_page);

// A call as the bridge script posts it (JSON text of {command, payload, key,
// page}) from the window and web view `label`, shown at `committed_url`.
// Anything malformed becomes a call with no command and no key, which the
// call handler drops.
Call read_call(std::string_view message_json, std::string_view label, std::string_view committed_url);

// Calls dropped for a wrong key keep their reply, so the page's promise stays
// pending instead of telling a forger anything. A page that floods them has
// its oldest ones released beyond the cap; a new document clears them all.
template <typename Reply>
class UnansweredCalls {
public:
    static constexpr std::size_t kCap = 1024;

    void keep(std::unique_ptr<Reply> reply) {
        held_.push_back(std::move(reply));
        if (held_.size() > kCap) held_.pop_front();
    }
    void clear() { held_.clear(); }
    std::size_t size() const { return held_.size(); }

private:
    std::deque<std::unique_ptr<Reply>> held_;
};

// The app module's answers ("name", "version", "identifier"); empty for any
// other command.
struct AppIdentity {
    std::string name;
    std::string version;
    std::string identifier;
};
std::optional<std::string> app_module_value(std::string_view command, const AppIdentity& identity);

}  // namespace slatewise

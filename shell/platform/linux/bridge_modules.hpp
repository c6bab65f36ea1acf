#pragma once
// The built-in modules that answer page commands once they have passed the
// grant. Only a few commands are implemented; the rest are "not found".
#include "core/context.hpp"
#include "core/permissions/call_handling.hpp"
#include "platform/linux/print.hpp"
#include "platform/linux/sign_in_module.hpp"
#include "platform/linux/webkit_gtk.hpp"

namespace slatewise::linux_desktop {

// The window and web view a call came from.
struct CallSite {
    GtkWindow* window;
    WebKitWebView* view;
};

class BridgeModules {
public:
    explicit BridgeModules(const AppContext& context) : context_(context) {}

    // False when no module handles the invocation.
    bool dispatch(const Invocation& invocation, const Responder& responder, const CallSite& site);

private:
    const AppContext& context_;
    PrintSupport print_;
    SignInModule sign_in_;
};

}  // namespace slatewise::linux_desktop

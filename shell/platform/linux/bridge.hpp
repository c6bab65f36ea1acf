#pragma once
// The command bridge: the page-side script in every page of a window, and the
// native end that checks each call against the grant before a module runs it.
#include <string>

#include "core/context.hpp"
#include "core/permissions/call_handling.hpp"
#include "core/permissions/invoke_key.hpp"
#include "platform/linux/bridge_modules.hpp"
#include "platform/linux/webkit_gtk.hpp"

namespace slatewise::linux_desktop {

class CommandBridge {
public:
    // Makes the invoke key; throws std::system_error if the system's random
    // source fails.
    explicit CommandBridge(const AppContext& context);
    CommandBridge(const CommandBridge&) = delete;
    CommandBridge& operator=(const CommandBridge&) = delete;

    // Puts the bridge into every page `view` loads and answers its calls as
    // coming from the window `label`. Call before the first load.
    void attach(WebKitWebView* view, const std::string& label);

private:
    const AppContext& context_;
    InvokeKey key_;
    std::string script_;
    BridgeModules modules_;
};

}  // namespace slatewise::linux_desktop

#include "platform/linux/bridge_modules.hpp"

#include <optional>
#include <string>

#include "core/bridge/page_calls.hpp"

namespace slatewise::linux_desktop {

bool BridgeModules::dispatch(const Invocation& invocation, const Responder& responder, const CallSite& site) {
    const std::string_view module = invocation.module, command = invocation.command;
    if (module == "app") {
        const auto value = app_module_value(
            command, {context_.package.name, context_.config.identity.version, context_.config.identity.identifier});
        if (value) responder.resolve(*value);
        return value.has_value();
    }
    if (module == "window" && command == "title") {
        const char* title = gtk_window_get_title(site.window);
        responder.resolve(title ? title : "");
        return true;
    }
    if (module == "webview" && command == "print") {
        // Resolves at once: the print dialog opens afterwards and the page
        // does not wait for the user.
        responder.resolve();
        print_.print_later(site.view, site.window);
        return true;
    }
    if (module == "sign_in") return sign_in_.dispatch(command, invocation, responder, site.window);
    return false;
}

}  // namespace slatewise::linux_desktop

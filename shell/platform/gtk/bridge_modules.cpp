#include "bridge_modules.hpp"

namespace slatewise::gtk {

bool BridgeModules::dispatch(const Invocation& invocation, const Responder& responder, const CallSite& site) {
    const std::string_view module = invocation.module, command = invocation.command;
    if (module == "window" && command == "title") {
        const char* title = gtk_window_get_title(site.window);
        responder.resolve(title ? title : "");
        return true;
    }
    if (module == "app") {
        if (command == "name") return responder.resolve(context_.package.name), true;
        if (command == "version") return responder.resolve(context_.config.identity.version), true;
        if (command == "identifier") return responder.resolve(context_.config.identity.identifier), true;
        return false;
    }
    if (module == "webview" && command == "print") {
        // Resolves at once: the print sheet opens afterwards and the page does
        // not wait for the user.
        responder.resolve();
        print_.print_later(site.view, site.window);
        return true;
    }
    return false;
}

}  // namespace slatewise::gtk

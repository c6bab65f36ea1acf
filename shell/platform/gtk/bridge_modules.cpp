#include "bridge_modules.hpp"

#include <optional>
#include <string>

namespace slatewise::gtk {
namespace {

// The app module's answers: the configured identity.
std::optional<std::string> app_value(std::string_view command, const AppContext& context) {
    if (command == "name") return context.package.name;
    if (command == "version") return context.config.identity.version;
    if (command == "identifier") return context.config.identity.identifier;
    return std::nullopt;
}

}  // namespace

bool BridgeModules::dispatch(const Invocation& invocation, const Responder& responder, const CallSite& site) {
    const std::string_view module = invocation.module, command = invocation.command;
    if (module == "app") {
        const auto value = app_value(command, context_);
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
    return false;
}

}  // namespace slatewise::gtk

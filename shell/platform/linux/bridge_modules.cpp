#include "platform/linux/bridge_modules.hpp"

#include <memory>
#include <optional>
#include <string>

#include "core/bridge/page_calls.hpp"

namespace slatewise::linux_desktop {
namespace {

// Signing out on a shared classroom computer: answers the engine kept (rows with pupils' names,
// tokens) go with the session. Resolves once they are gone, so the page leaves only then.
void clear_cache(WebKitWebView* view, const Responder& responder) {
    const auto types =
        static_cast<WebKitWebsiteDataTypes>(WEBKIT_WEBSITE_DATA_MEMORY_CACHE | WEBKIT_WEBSITE_DATA_DISK_CACHE);
    webkit_website_data_manager_clear(
        website_data_of(view), types, 0, nullptr,
        [](GObject* manager, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Responder> answer(static_cast<Responder*>(data));
            GError* error = nullptr;
            if (webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(manager), result, &error)) {
                answer->resolve();
            } else {
                answer->reject(error ? error->message : "the cache could not be cleared");
                g_clear_error(&error);
            }
        },
        new Responder(responder));
}

}  // namespace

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
    if (module == "webview" && command == "clear_cache") {
        clear_cache(site.view, responder);
        return true;
    }
    if (module == "sign_in") return sign_in_.dispatch(command, invocation, responder, site.window);
    return false;
}

}  // namespace slatewise::linux_desktop

/*
 * Assembles a web view from the settings, autoplay policies and page content the shared Linux
 * helpers supply, on the shell's one web context and the caller's session.
 */
#include "platform/gtk4/web_view.hpp"

#include "platform/linux/scheme_handler.hpp"
#include "platform/linux/web_view_parts.hpp"

namespace slatewise::gtk4 {

WebKitWebView* create_web_view(Shell& shell, const WindowConfig& config, WebKitNetworkSession* session,
                               bool controlled_by_automation) {
    // Registered before the view exists, so its first load can already use the local origin.
    linux_desktop::register_local_scheme(shell.web_context.get(), shell.context);
    const auto settings = linux_desktop::web_settings(config);
    const auto policies = linux_desktop::autoplay_policies();
    const auto manager = linux_desktop::page_content(controlled_by_automation);
    // Most of these properties are construct-only in WebKitGTK, so they cannot be set afterwards.
    // The new widget's reference is floating until a container takes it.
    return WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell.web_context.get(), "network-session",
                                        session, "settings", settings.get(), "user-content-manager", manager.get(),
                                        "website-policies", policies.get(), "is-controlled-by-automation",
                                        controlled_by_automation, nullptr));
}

}  // namespace slatewise::gtk4

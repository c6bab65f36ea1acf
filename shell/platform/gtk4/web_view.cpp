#include "web_view.hpp"

#include "media_workaround.hpp"
#include "scheme_handler.hpp"

namespace slatewise::gtk4 {

WebKitWebView* create_web_view(Shell& shell, const WindowConfig& config, WebKitNetworkSession* session,
                               bool controlled_by_automation) {
    register_local_scheme(shell);

    auto settings = linux_desktop::adopt(webkit_settings_new_with_settings(
        "enable-javascript", !config.javascript_disabled,
        "enable-developer-extras", config.devtools.value_or(false),
        "enable-fullscreen", TRUE,
        "enable-media", TRUE,
        "media-playback-requires-user-gesture", FALSE,
        "enable-page-cache", FALSE,
        // A page this simple draws faster and smaller without GPU compositing.
        "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER,
        nullptr));
    if (config.user_agent) webkit_settings_set_user_agent(settings.get(), config.user_agent->c_str());

    // The second sound of the shush button starts from a timer, outside any gesture.
    auto policies = linux_desktop::adopt(
        webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));
    auto manager = linux_desktop::adopt(webkit_user_content_manager_new());
    add_media_workaround(manager.get());

    return WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW,
                                        "web-context", shell.web_context.get(),
                                        "network-session", session,
                                        "settings", settings.get(),
                                        "user-content-manager", manager.get(),
                                        "website-policies", policies.get(),
                                        "is-controlled-by-automation", controlled_by_automation,
                                        nullptr));
}

}  // namespace slatewise::gtk4

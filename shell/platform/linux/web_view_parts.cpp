/*
 * Builds the WebKit objects a web view is made from: its settings, its autoplay policies and the
 * content manager that carries injected scripts and style sheets. The functions hand their caller
 * an owning pointer from adopt and keep no state between calls. The content manager is filled
 * completely before it is returned, so a view created with it has the sheets and scripts in place
 * from its first page on.
 */
#include "platform/linux/web_view_parts.hpp"

#include <string>

#include "platform/linux/media_workaround.hpp"
#include "platform/linux/mock_capture.hpp"
#include "platform/linux/permission_requests.hpp"
#include "platform/linux/symbol_fonts.hpp"
#include "platform/linux/test_page_script.hpp"

namespace slatewise::linux_desktop {
namespace {

// The pages' symbols drawn on this platform: see symbol_fonts.css.in.
void add_symbol_fonts(WebKitUserContentManager* manager) {
    const std::string css(symbol_fonts_css());
    // The two null lists would narrow the addresses; without them the sheet applies to every
    // address, and in subframes too.
    WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(css.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                              WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
    webkit_user_content_manager_add_style_sheet(manager, sheet);
    // The manager took its own reference, so this gives up only the one from the constructor call.
    webkit_user_style_sheet_unref(sheet);
}

void add_test_page_script(WebKitUserContentManager* manager) {
    const char* source = test_page_script();
    // A null source means there is no script to add, and the manager stays as it was.
    if (!source) return;
    // Document end is after the markup is parsed, so the script can find the page's elements.
    WebKitUserScript* script = webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}

}  // namespace

GObjectPtr<WebKitSettings> web_settings(const WindowConfig& config) {
    // The arguments are name and value pairs read up to the closing nullptr, which must stay last.
    // An unset devtools entry counts as off.
    auto settings = adopt(webkit_settings_new_with_settings(
        "enable-javascript", !config.javascript_disabled, "enable-developer-extras", config.devtools.value_or(false),
        "enable-fullscreen", TRUE, "enable-media", TRUE, "media-playback-requires-user-gesture", FALSE,
        "enable-page-cache", FALSE,
        // The microphone, for the pages the permission rule lets have it (permission_requests.cpp).
        "enable-media-stream", TRUE, "enable-mediasource", TRUE, "enable-mock-capture-devices", mock_capture_devices(),
        // A page this simple draws faster and smaller without GPU compositing.
        "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, nullptr));
    if (config.user_agent) webkit_settings_set_user_agent(settings.get(), config.user_agent->c_str());
    return settings;
}

GObjectPtr<WebKitWebsitePolicies> autoplay_policies() {
    // The second sound of the shush button starts from a timer, outside any gesture.
    return adopt(webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));
}

GObjectPtr<WebKitUserContentManager> page_content(bool controlled_by_automation) {
    auto manager = adopt(webkit_user_content_manager_new());
    add_media_workaround(manager.get());
    refuse_capture_in_frames(manager.get());
    add_symbol_fonts(manager.get());
    if (!controlled_by_automation) add_test_page_script(manager.get());
    return manager;
}

}  // namespace slatewise::linux_desktop

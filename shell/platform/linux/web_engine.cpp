#include "platform/linux/web_engine.hpp"

#include <string>

#include "platform/linux/scheme_handler.hpp"
#include "platform/linux/web_view_parts.hpp"

namespace slatewise::linux_desktop {

WebEngine create_web_engine(const AppContext& context) {
    const std::string& id = context.config.identity.identifier;
    const GText data_dir(g_build_filename(g_get_user_data_dir(), id.c_str(), nullptr));
    const GText cache_dir(g_build_filename(g_get_user_cache_dir(), id.c_str(), nullptr));
    WebEngine engine;
#if SLATEWISE_GTK_MAJOR == 4
    // WEBKIT_DISABLE_COMPOSITING_MODE is set before GTK starts (gtk4/app.cpp).
    engine.context = adopt(webkit_web_context_new());
    engine.session = adopt(webkit_network_session_new(data_dir.get(), cache_dir.get()));
#else
    // No WEBKIT_DISABLE_COMPOSITING_MODE: the views' settings already draw without the GPU, and
    // the variable's non-composited path stalled one start in three by about 500 ms on GTK 3.
    const auto data = adopt(webkit_website_data_manager_new("base-data-directory", data_dir.get(),
                                                            "base-cache-directory", cache_dir.get(), nullptr));
    engine.context = adopt(webkit_web_context_new_with_website_data_manager(data.get()));
#endif
    // One simple page at a time: no back-forward page cache, small memory caches.
    webkit_web_context_set_cache_model(engine.context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
    return engine;
}

WebKitWebView* create_web_view(const WebEngine& engine, const AppContext& context, const WindowConfig& config,
                               bool controlled_by_automation) {
    register_local_scheme(engine.context.get(), context);
    const auto settings = web_settings(config);
    const auto policies = autoplay_policies();
    const auto manager = page_content(controlled_by_automation);
#if SLATEWISE_GTK_MAJOR == 4
    // Driven views use the automation session's throw-away website data, set
    // up from the driver's capabilities. (Built on the program's persistent
    // session instead, a driven window's storage still did not survive a
    // restart, so nothing would be gained.)
    WebKitNetworkSession* session = controlled_by_automation
                                        ? webkit_web_context_get_network_session_for_automation(engine.context.get())
                                        : engine.session.get();
    return WEBKIT_WEB_VIEW(g_object_new(web_view_type(), "web-context", engine.context.get(), "network-session",
                                        session, "settings", settings.get(), "user-content-manager", manager.get(),
                                        "website-policies", policies.get(), "is-controlled-by-automation",
                                        controlled_by_automation, nullptr));
#else
    return WEBKIT_WEB_VIEW(g_object_new(web_view_type(), "web-context", engine.context.get(), "settings",
                                        settings.get(), "user-content-manager", manager.get(), "website-policies",
                                        policies.get(), "is-controlled-by-automation", controlled_by_automation,
                                        nullptr));
#endif
}

}  // namespace slatewise::linux_desktop

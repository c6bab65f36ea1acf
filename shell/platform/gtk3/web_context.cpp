#include "platform/gtk3/web_context.hpp"

#include "platform/linux/gobject_ptr.hpp"

namespace slatewise::gtk3 {

WebKitWebContext* create_web_context(const Shell& shell) {
    // No WEBKIT_DISABLE_COMPOSITING_MODE: the views' settings already draw without the GPU, and
    // the variable's non-composited path stalled one start in three by about 500 ms on GTK 3.
    const std::string& id = shell.context.config.identity.identifier;
    const linux_desktop::GText data_dir(g_build_filename(g_get_user_data_dir(), id.c_str(), nullptr));
    const linux_desktop::GText cache_dir(g_build_filename(g_get_user_cache_dir(), id.c_str(), nullptr));
    const auto data = linux_desktop::adopt(webkit_website_data_manager_new(
        "base-data-directory", data_dir.get(), "base-cache-directory", cache_dir.get(), nullptr));
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data.get());
    // One simple page at a time: no back-forward page cache, small memory caches.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
    return context;
}

}  // namespace slatewise::gtk3

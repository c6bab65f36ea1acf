#pragma once
// The web engine behind every window: website data kept per user, and the web
// views built on it. WebKitGTK 4.1 keeps website data in the web context,
// 6.0 in a network session.
#include "core/context.hpp"
#include "platform/linux/gobject_ptr.hpp"
#include "platform/linux/webkit_gtk.hpp"

namespace slatewise::linux_desktop {

struct WebEngine {
    GObjectPtr<WebKitWebContext> context;
#if SLATEWISE_GTK_MAJOR == 4
    GObjectPtr<WebKitNetworkSession> session;  // persistent website data
#endif
};

// The type of web view the backend builds (<backend>/web_view_type.cpp).
GType web_view_type();

// Persistent storage in the per-user data and cache folders named after the
// application's identifier.
WebEngine create_web_engine(const AppContext& context);

// A web view for a window entry: the local origin's scheme handler, settings
// from the entry, media playback without a gesture, and the scripts and style
// sheets every page gets before its own. A driven view (WebDriver) uses the
// automation session's website data on WebKitGTK 6.0.
WebKitWebView* create_web_view(const WebEngine& engine, const AppContext& context, const WindowConfig& config,
                               bool controlled_by_automation);

}  // namespace slatewise::linux_desktop

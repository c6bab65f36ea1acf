#pragma once
// GTK and the WebKitGTK API of the backend being built, and the few calls that
// differ between GTK 3 and GTK 4. SLATEWISE_GTK_MAJOR comes from the build.
#include <gtk/gtk.h>

#if SLATEWISE_GTK_MAJOR == 4
#include <webkit/webkit.h>
#elif SLATEWISE_GTK_MAJOR == 3
#include <webkit2/webkit2.h>
#else
#error "SLATEWISE_GTK_MAJOR must be 3 or 4"
#endif

namespace slatewise::linux_desktop {

// The window `widget` sits in, or null while it is in none.
inline GtkWindow* window_of(GtkWidget* widget) {
#if SLATEWISE_GTK_MAJOR == 4
    GtkRoot* root = gtk_widget_get_root(widget);
#else
    GtkWidget* root = gtk_widget_get_toplevel(widget);
#endif
    return GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : nullptr;
}

// Ends a window as closing it would, without asking.
inline void destroy_window(GtkWindow* window) {
#if SLATEWISE_GTK_MAJOR == 4
    gtk_window_destroy(window);
#else
    gtk_widget_destroy(GTK_WIDGET(window));
#endif
}

// The store of what `view`'s pages keep: caches, cookies, local storage.
inline WebKitWebsiteDataManager* website_data_of(WebKitWebView* view) {
#if SLATEWISE_GTK_MAJOR == 4
    return webkit_network_session_get_website_data_manager(webkit_web_view_get_network_session(view));
#else
    return webkit_web_context_get_website_data_manager(webkit_web_view_get_context(view));
#endif
}

}  // namespace slatewise::linux_desktop

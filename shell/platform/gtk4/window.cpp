#include "platform/gtk4/window.hpp"

namespace slatewise::gtk4 {
namespace {

// GTK 4 takes window icons from the icon theme only; the application's own
// icon goes to the window system once the window has its surface.
void on_realize(GtkWidget* widget, gpointer data) {
    auto* icon = static_cast<GdkTexture*>(data);
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(widget));
    if (!GDK_IS_TOPLEVEL(surface)) return;
    GList icons{icon, nullptr, nullptr};
    gdk_toplevel_set_icon_list(GDK_TOPLEVEL(surface), &icons);
}

}  // namespace

GtkWindow* build_window(const WindowConfig& config, GdkTexture* icon) {
    GtkWindow* window = GTK_WINDOW(gtk_window_new());
    gtk_window_set_title(window, config.title.c_str());
    gtk_window_set_default_size(window, static_cast<int>(config.width), static_cast<int>(config.height));
    gtk_window_set_resizable(window, config.resizable);
    gtk_window_set_decorated(window, config.decorations);
    gtk_window_set_deletable(window, config.closable);
    if (config.min_width || config.min_height)
        gtk_widget_set_size_request(GTK_WIDGET(window), static_cast<int>(config.min_width.value_or(0)),
                                    static_cast<int>(config.min_height.value_or(0)));
    if (config.maximized) gtk_window_maximize(window);
    if (config.fullscreen) gtk_window_fullscreen(window);
    if (icon) g_signal_connect_after(window, "realize", G_CALLBACK(on_realize), icon);
    return window;
}

}  // namespace slatewise::gtk4

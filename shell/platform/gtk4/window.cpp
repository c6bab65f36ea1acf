#include "platform/gtk4/window.hpp"

#include "core/start_url.hpp"
#include "platform/gtk4/web_view.hpp"
#include "platform/linux/load_probe.hpp"
#include "platform/linux/permission_requests.hpp"

namespace slatewise::gtk4 {
namespace {

void on_destroy(GtkWidget* widget, gpointer data) {
    auto& shell = *static_cast<Shell*>(data);
    shell.windows.remove_if([widget](const ShellWindow& w) { return GTK_WIDGET(w.window) == widget; });
    // The last window gone ends the application; nothing vetoes the exit.
    if (shell.windows.empty()) g_main_loop_quit(shell.loop);
}

// GTK 4 takes window icons from the icon theme only; the application's own
// icon goes to the window system once the window has its surface.
void on_realize(GtkWidget* widget, gpointer data) {
    auto* icon = static_cast<GdkTexture*>(data);
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(widget));
    if (!GDK_IS_TOPLEVEL(surface)) return;
    GList icons{icon, nullptr, nullptr};
    gdk_toplevel_set_icon_list(GDK_TOPLEVEL(surface), &icons);
}

// Settings of the entry. Placement, stacking, taskbar and workspace requests
// have no GTK 4 call: GTK 4 leaves them to the window manager.
GtkWindow* build_window(Shell& shell, const WindowConfig& config, WebKitWebView* view) {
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
    if (shell.default_icon) g_signal_connect_after(window, "realize", G_CALLBACK(on_realize), shell.default_icon.get());
    shell.menu->attach(window, view);
    return window;
}

}  // namespace

ShellWindow& open_window(Shell& shell, const WindowConfig& config, WebKitNetworkSession* session,
                         bool controlled_by_automation) {
    WebKitWebView* view = create_web_view(shell, config, session, controlled_by_automation);
    GtkWindow* window = build_window(shell, config, view);
    ShellWindow& entry = shell.windows.emplace_back(ShellWindow{config.label, window, view});
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), &shell);
    linux_desktop::attach_load_probe(view);
    shell.bridge->attach(view, config.label);
    linux_desktop::decide_permission_requests(view);
    gtk_window_set_focus_visible(window, FALSE);
    if (config.visible) gtk_window_present(window);
    if (config.focus) gtk_widget_grab_focus(GTK_WIDGET(view));
    webkit_web_view_load_uri(view, start_url(config.address, shell.origin).c_str());
    return entry;
}

}  // namespace slatewise::gtk4

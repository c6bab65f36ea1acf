// The window of a WebDriver session (test builds): built from the same window
// entry as "main", its web view controlled by the driver.
#include <X11/Xatom.h>
#include <gdk/x11/gdkx.h>

#include "platform/gtk4/shell_state.hpp"
#include "platform/gtk4/window.hpp"
#include "platform/linux/automation.hpp"

namespace slatewise::linux_desktop {
namespace {

// GTK 4 has no window roles; the X11 property lets X11 tools tell the
// session's window from "main", which sits at the same place.
void mark_session_window(GtkWidget* widget, gpointer) {
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(widget));
    if (!GDK_IS_X11_SURFACE(surface)) return;
    Display* display = GDK_SURFACE_XDISPLAY(surface);
    static constexpr char kRole[] = "webdriver-session";
    XChangeProperty(display, GDK_SURFACE_XID(surface), XInternAtom(display, "WM_WINDOW_ROLE", False), XA_STRING, 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(kRole), sizeof kRole - 1);
}

}  // namespace

WebKitWebView* open_session_window(gpointer data) {
    auto& shell = *static_cast<gtk4::Shell*>(data);
    // Driven views use the automation session's throw-away website data, set
    // up from the driver's capabilities. (Built on the program's persistent
    // session instead, a driven window's storage still did not survive a
    // restart, so nothing would be gained.)
    WebKitNetworkSession* session = webkit_web_context_get_network_session_for_automation(shell.web_context.get());
    gtk4::ShellWindow& window = gtk4::open_window(shell, shell.context.config.windows.front(), session, true);
    g_signal_connect(window.window, "realize", G_CALLBACK(mark_session_window), nullptr);
    if (gtk_widget_get_realized(GTK_WIDGET(window.window))) mark_session_window(GTK_WIDGET(window.window), nullptr);
    // The driver closes its window through the view; without this DELETE /session fails.
    g_signal_connect_swapped(window.view, "close", G_CALLBACK(gtk_window_destroy), window.window);
    return window.view;
}

}  // namespace slatewise::linux_desktop

// WebDriver support for test builds: a session gets its own window, built
// from the same window entry as "main", whose web view the driver controls.
#include <X11/Xatom.h>
#include <gdk/x11/gdkx.h>

#include "platform/gtk4/automation.hpp"
#include "platform/gtk4/window.hpp"

namespace slatewise::gtk4 {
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

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
    auto& shell = *static_cast<Shell*>(data);
    // Driven views use the automation session's throw-away website data, set
    // up from the driver's capabilities. (Built on the program's persistent
    // session instead, a driven window's storage still did not survive a
    // restart, so nothing would be gained.)
    WebKitNetworkSession* session = webkit_web_context_get_network_session_for_automation(shell.web_context.get());
    ShellWindow& window = open_window(shell, shell.context.config.windows.front(), session, true);
    g_signal_connect(window.window, "realize", G_CALLBACK(mark_session_window), nullptr);
    if (gtk_widget_get_realized(GTK_WIDGET(window.window))) mark_session_window(GTK_WIDGET(window.window), nullptr);
    // The driver closes its window through the view; without this DELETE /session fails.
    g_signal_connect_swapped(window.view, "close", G_CALLBACK(gtk_window_destroy), window.window);
    return window.view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto& shell = *static_cast<Shell*>(data);
    const SemVer& version = shell.context.package.version;
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, shell.context.package.name.c_str());
    webkit_application_info_set_version(info, static_cast<guint64>(version.major), static_cast<guint64>(version.minor),
                                        static_cast<guint64>(version.patch));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), &shell);
}

}  // namespace

void enable_automation(Shell& shell) {
    webkit_web_context_set_automation_allowed(shell.web_context.get(), TRUE);
    g_signal_connect(shell.web_context.get(), "automation-started", G_CALLBACK(on_automation_started), &shell);
}

}  // namespace slatewise::gtk4

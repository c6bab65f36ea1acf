// The WebDriver session's window (test builds), marked for X11 tools.
#include <X11/Xatom.h>
#include <gdk/x11/gdkx.h>

#include "platform/linux/automation.hpp"

namespace slatewise::linux_desktop {
namespace {

// GTK 4 has no window roles: the X11 property is set by hand once the window
// has its surface.
void set_role(GtkWidget* widget, gpointer) {
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(widget));
    if (!GDK_IS_X11_SURFACE(surface)) return;
    Display* display = GDK_SURFACE_XDISPLAY(surface);
    static constexpr char kRole[] = "webdriver-session";
    XChangeProperty(display, GDK_SURFACE_XID(surface), XInternAtom(display, "WM_WINDOW_ROLE", False), XA_STRING, 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(kRole), sizeof kRole - 1);
}

}  // namespace

void mark_session_window(GtkWindow* window) {
    g_signal_connect(window, "realize", G_CALLBACK(set_role), nullptr);
    if (gtk_widget_get_realized(GTK_WIDGET(window))) set_role(GTK_WIDGET(window), nullptr);
}

}  // namespace slatewise::linux_desktop

#include "platform/gtk4/covered_view.hpp"

#include <cairo.h>
#include <gdk/x11/gdkx.h>

#include "platform/linux/view_shown.hpp"

namespace slatewise::gtk4 {
namespace {

// GTK 4's windows have an alpha channel, which X keeps off screen (implicitly redirected) and so
// never reports as covered. The shell works it out from the stacking order instead: every time a
// top-level window is mapped, moved, restacked or gone, it checks whether the windows above its own
// leave any of it showing.
using XWindow = ::Window;

XWindow top_level_of(Display* display, XWindow window, XWindow* root) {
    for (;;) {
        XWindow parent = 0;
        XWindow* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, window, root, &parent, &children, &count)) return 0;
        if (children) XFree(children);
        if (parent == *root) return window;
        window = parent;
    }
}

cairo_rectangle_int_t outline(const XWindowAttributes& a) {
    return {a.x, a.y, a.width + 2 * a.border_width, a.height + 2 * a.border_width};
}

bool covered(Display* display, XWindow own) {
    XWindow root = 0;
    const XWindow top = top_level_of(display, own, &root);
    XWindowAttributes attributes;
    if (!top || !XGetWindowAttributes(display, top, &attributes) || attributes.map_state != IsViewable) return false;
    const cairo_rectangle_int_t area = outline(attributes);
    cairo_region_t* showing = cairo_region_create_rectangle(&area);
    XWindow parent = 0;
    XWindow* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, root, &root, &parent, &children, &count)) {
        bool above = false;  // children come bottom first
        for (unsigned i = 0; i < count; ++i) {
            if (children[i] == top) {
                above = true;
            } else if (above && XGetWindowAttributes(display, children[i], &attributes) &&
                       attributes.map_state == IsViewable && attributes.c_class == InputOutput) {
                const cairo_rectangle_int_t over = outline(attributes);
                cairo_region_subtract_rectangle(showing, &over);
            }
        }
        if (children) XFree(children);
    }
    const bool hidden = cairo_region_is_empty(showing);
    cairo_region_destroy(showing);
    return hidden;
}

gboolean on_x_event(GdkX11Display* display, gpointer event, gpointer data) {
    switch (static_cast<const XEvent*>(event)->type) {
        case MapNotify:
        case UnmapNotify:
        case ConfigureNotify:
        case CirculateNotify:
        case DestroyNotify:
            break;
        default:
            return FALSE;
    }
    auto* view = WEBKIT_WEB_VIEW(data);
    GtkNative* native = gtk_widget_get_native(GTK_WIDGET(view));
    GdkSurface* surface = native ? gtk_native_get_surface(native) : nullptr;
    if (!GDK_IS_X11_SURFACE(surface)) return FALSE;
    // A window may go while it is looked at; X's error for it is expected.
    gdk_x11_display_error_trap_push(GDK_DISPLAY(display));
    const bool hidden = covered(gdk_x11_display_get_xdisplay(GDK_DISPLAY(display)), GDK_SURFACE_XID(surface));
    gdk_x11_display_error_trap_pop_ignored(GDK_DISPLAY(display));
    linux_desktop::set_view_shown(view, !hidden);
    return FALSE;
}

void watch_stacking(GtkWidget* window, gpointer view) {
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    if (!GDK_IS_X11_SURFACE(surface)) return;
    Display* display = GDK_SURFACE_XDISPLAY(surface);
    const XWindow root = DefaultRootWindow(display);
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, root, &attributes)) return;
    XSelectInput(display, root, attributes.your_event_mask | SubstructureNotifyMask);
    g_signal_connect_object(gdk_surface_get_display(surface), "xevent", G_CALLBACK(on_x_event), view,
                            static_cast<GConnectFlags>(0));
}

}  // namespace

void hide_view_while_covered(GtkWindow* window, WebKitWebView* view) {
    g_signal_connect(window, "realize", G_CALLBACK(watch_stacking), view);
}

}  // namespace slatewise::gtk4

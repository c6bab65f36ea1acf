#pragma once
// Both backends unmap a web view nobody can see (<backend>/covered_view.cpp).
#include "platform/linux/webkit_gtk.hpp"

namespace slatewise::linux_desktop {

// Maps `view` in its place or unmaps it. Unmapping takes the keyboard focus from a widget, so a
// view that had it gets it back when it is mapped again.
inline void set_view_shown(WebKitWebView* view, bool shown) {
    static constexpr char kHadFocus[] = "slatewise-had-focus";
    GtkWidget* widget = GTK_WIDGET(view);
    if (shown == static_cast<bool>(gtk_widget_get_child_visible(widget))) return;
    if (!shown) g_object_set_data(G_OBJECT(view), kHadFocus, GINT_TO_POINTER(gtk_widget_has_focus(widget)));
    gtk_widget_set_child_visible(widget, shown);
    if (shown && g_object_get_data(G_OBJECT(view), kHadFocus)) gtk_widget_grab_focus(widget);
}

}  // namespace slatewise::linux_desktop

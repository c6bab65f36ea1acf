#include "platform/gtk3/covered_view.hpp"

#include "platform/linux/view_shown.hpp"

namespace slatewise::gtk3 {
namespace {

// X reports a window's visibility only without a compositing manager; with one, windows are
// never reported covered and the view simply stays mapped.
gboolean on_visibility(GtkWidget*, GdkEventVisibility* event, gpointer view) {
    linux_desktop::set_view_shown(WEBKIT_WEB_VIEW(view), event->state != GDK_VISIBILITY_FULLY_OBSCURED);
    return FALSE;
}

}  // namespace

void hide_view_while_covered(GtkWindow* window, WebKitWebView* view) {
    gtk_widget_add_events(GTK_WIDGET(window), GDK_VISIBILITY_NOTIFY_MASK);
    g_signal_connect(window, "visibility-notify-event", G_CALLBACK(on_visibility), view);
}

}  // namespace slatewise::gtk3

// The window of a WebDriver session (test builds): built from the same window
// entry as "main", its web view controlled by the driver.
#include "platform/gtk3/shell_state.hpp"
#include "platform/gtk3/window.hpp"
#include "platform/linux/automation.hpp"

namespace slatewise::linux_desktop {

WebKitWebView* open_session_window(gpointer data) {
    auto& shell = *static_cast<gtk3::Shell*>(data);
    gtk3::ShellWindow& window = gtk3::open_window(shell, shell.context.config.windows.front(), true);
    // Lets X11 tools tell it from "main", which sits at the same place.
    gtk_window_set_role(GTK_WINDOW(window.window), "webdriver-session");
    // The driver closes its window through the view; without this DELETE /session fails.
    g_signal_connect_swapped(window.view, "close", G_CALLBACK(gtk_widget_destroy), window.window);
    return window.view;
}

}  // namespace slatewise::linux_desktop

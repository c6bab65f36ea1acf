// The window of a WebDriver session (test builds): built from the same window
// entry as "main", its web view controlled by the driver.
#include "core/local_origin.hpp"
#include "core/start_url.hpp"
#include "platform/linux/automation.hpp"
#include "platform/linux/window.hpp"

namespace slatewise::linux_desktop {

WebKitWebView* open_session_window(gpointer data) {
    auto& shell = *static_cast<Shell*>(data);
    const WindowConfig& config = shell.context->config.windows.front();
    ShellWindow& window = open_window(shell, config, start_url(config.address, kLocalOrigin), true);
    mark_session_window(window.window);
    // The driver closes its window through the view; without this DELETE /session fails.
    g_signal_connect_swapped(window.view, "close", G_CALLBACK(destroy_window), window.window);
    return window.view;
}

}  // namespace slatewise::linux_desktop

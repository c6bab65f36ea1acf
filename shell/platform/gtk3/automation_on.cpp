// WebDriver support for test builds: a session gets its own window, built
// from the same window entry as "main", whose web view the driver controls.
#include <string>

#include "platform/gtk3/automation.hpp"
#include "platform/gtk3/window.hpp"

namespace slatewise::gtk3 {
namespace {

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
    auto& shell = *static_cast<Shell*>(data);
    ShellWindow* window = &open_window(shell, shell.context.config.windows.front(), true);
    // Lets X11 tools tell it from "main", which sits at the same place.
    gtk_window_set_role(GTK_WINDOW(window->window), "webdriver-session");
    // The driver closes its window through the view; without this DELETE /session fails.
    g_signal_connect_swapped(window->view, "close", G_CALLBACK(gtk_widget_destroy), window->window);
    return window->view;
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

}  // namespace slatewise::gtk3

/*
 * Opens the shell's windows and takes them off its list once they are destroyed. The destroy
 * handler gets the Shell by address, so the Shell has to outlive its windows.
 */
#include "platform/linux/window.hpp"

#include "platform/linux/load_probe.hpp"
#include "platform/linux/permission_requests.hpp"

namespace slatewise::linux_desktop {
namespace {

void on_destroy(GtkWidget* widget, gpointer data) {
    auto& shell = *static_cast<Shell*>(data);
    // The entry is found by its widget, since the signal carries no label.
    shell.windows.remove_if([widget](const ShellWindow& w) { return GTK_WIDGET(w.window) == widget; });
    // The last window gone ends the application; nothing vetoes the exit.
    if (shell.windows.empty()) g_main_loop_quit(shell.loop.get());
}

}  // namespace

ShellWindow& open_window(Shell& shell, const WindowConfig& config, const std::string& address,
                         bool controlled_by_automation) {
    WebKitWebView* view = create_web_view(shell.engine, *shell.context, config, controlled_by_automation);
    GtkWindow* window = shell.toolkit.build_window(config, view);
    // The returned reference is good only until on_destroy removes this entry.
    ShellWindow& entry = shell.windows.emplace_back(ShellWindow{config.label, window, view});
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), &shell);
    // Probe, bridge and permission handler go on before the load below, so they are there for the
    // first page.
    attach_load_probe(view);
    shell.bridge->attach(view, config.label);
    decide_permission_requests(view);
    shell.toolkit.show_window(window, config.visible);
    if (config.focus) gtk_widget_grab_focus(GTK_WIDGET(view));
    webkit_web_view_load_uri(view, address.c_str());
    return entry;
}

}  // namespace slatewise::linux_desktop

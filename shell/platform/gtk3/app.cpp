// The GTK shell: event loop, windows of the configuration, the local origin.
#include <glib-unix.h>

#include <cerrno>
#include <csignal>

#include "core/app_shell.hpp"
#include "core/fatal.hpp"
#include "core/local_origin.hpp"
#include "platform/gtk3/web_context.hpp"
#include "platform/gtk3/window.hpp"
#include "platform/linux/automation.hpp"

namespace slatewise {
namespace {

// The loop is ready: build the windows, then the page store's setup (it has
// none), then the program's setup step.
gboolean launch(gpointer data) {
    auto& shell = *static_cast<gtk3::Shell*>(data);
    for (const WindowConfig& config : shell.context.config.windows) {
        if (config.create) gtk3::open_window(shell, config, false);
    }
    if (auto error = shell.builder.setup_step()()) fatal_error("Failed to setup app: " + *error);
    return G_SOURCE_REMOVE;
}

// A quit from the system (log-out, kill) ends the loop like the last window
// closing, so the shell's clean-up still runs.
gboolean quit(gpointer) {
    gtk_main_quit();
    return G_SOURCE_CONTINUE;
}

}  // namespace

std::optional<std::string> run_app(AppBuilder builder, AppContext context) {
    // The program takes no options: GTK is given no command line.
    g_set_prgname(program_invocation_short_name);
    if (!gtk_init_check(nullptr, nullptr)) return "cannot open the display";

    gtk3::Shell shell(std::move(context), std::move(builder));
    g_set_application_name(shell.context.config.identity.product_name.c_str());
    const Icon& icon = shell.context.default_icon;
    shell.default_icon = linux_desktop::adopt(
        gdk_pixbuf_new_from_data(icon.rgba, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                 static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr));
    shell.web_context = linux_desktop::adopt(gtk3::create_web_context(shell));
    try {
        shell.bridge = std::make_unique<linux_desktop::CommandBridge>(shell.context);
        shell.menu = std::make_unique<gtk3::MenuBar>(
            shell.context.package.name, shell.context.package.version.to_string(), shell.default_icon.get());
    } catch (const std::exception& e) {
        return e.what();
    }
    linux_desktop::enable_automation(shell.web_context.get(), shell.context, &shell);

    for (int signal : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signal, quit, nullptr);
    // Ahead of anything already waiting, such as a WebDriver session asking for
    // its window: that one must open over the program's own, not under it.
    g_idle_add_full(G_PRIORITY_HIGH, launch, &shell, nullptr);
    gtk_main();
    return std::nullopt;
}

}  // namespace slatewise

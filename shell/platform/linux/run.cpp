#include "platform/linux/run.hpp"

#include <glib-unix.h>

#include <cerrno>
#include <csignal>

#include "core/fatal.hpp"
#include "platform/linux/automation.hpp"
#include "platform/linux/shell_state.hpp"
#include "platform/linux/window.hpp"

namespace slatewise::linux_desktop {
namespace {

// The loop is ready: build the windows, then the program's setup step.
gboolean launch(gpointer data) {
    auto& shell = *static_cast<Shell*>(data);
    for (const WindowConfig& config : shell.context.config.windows)
        if (config.create) open_window(shell, config, false);
    if (auto error = shell.builder.setup_step()()) fatal_error("Failed to setup app: " + *error);
    return G_SOURCE_REMOVE;
}

// A quit from the system (log-out, kill) ends the loop like the last window
// closing, so the shell's clean-up still runs.
gboolean quit(gpointer data) {
    g_main_loop_quit(static_cast<GMainLoop*>(data));
    return G_SOURCE_CONTINUE;
}

}  // namespace

std::optional<std::string> run(Toolkit& toolkit, AppBuilder builder, AppContext context) {
    // The program takes no options: GTK is given no command line.
    g_set_prgname(program_invocation_short_name);
    if (!toolkit.open_display()) return "cannot open the display";

    Shell shell(std::move(context), std::move(builder), toolkit);
    g_set_application_name(shell.context.config.identity.product_name.c_str());
    shell.engine = create_web_engine(shell.context);
    GMainLoop* loop = shell.loop.get();
    try {
        shell.bridge = std::make_unique<CommandBridge>(shell.context);
        toolkit.build_menu(shell.context, [loop] { g_main_loop_quit(loop); });
    } catch (const std::exception& e) {
        return e.what();
    }
    enable_automation(shell.engine.context.get(), shell.context, &shell);

    for (int signal : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signal, quit, loop);
    // Ahead of anything already waiting, such as a WebDriver session asking for
    // its window: that one must open over the program's own, not under it.
    g_idle_add_full(G_PRIORITY_HIGH, launch, &shell, nullptr);
    g_main_loop_run(loop);
    return std::nullopt;
}

}  // namespace slatewise::linux_desktop

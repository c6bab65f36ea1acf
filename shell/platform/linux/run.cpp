#include "platform/linux/run.hpp"

#include <glib-unix.h>

#include <cerrno>
#include <csignal>

#include "platform/linux/automation.hpp"
#include "platform/linux/test_authority.hpp"
#include "platform/linux/window.hpp"

namespace slatewise::linux_desktop {
namespace {

gboolean on_ready(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

// A quit from the system (log-out, kill) ends the loop like the last window
// closing, so the shell's clean-up still runs.
gboolean quit(gpointer data) {
    g_main_loop_quit(static_cast<GMainLoop*>(data));
    return G_SOURCE_CONTINUE;
}

}  // namespace

Result<void> GtkBackend::open_display() {
    // The program takes no options: GTK is given no command line.
    g_set_prgname(program_invocation_short_name);
    if (!shell_.toolkit.open_display()) return Error{"cannot open the display"};
    return {};
}

Result<void> GtkBackend::build(const AppContext& context) {
    shell_.context = &context;
    g_set_application_name(context.config.identity.product_name.c_str());
    shell_.engine = create_web_engine(context);
    GMainLoop* loop = shell_.loop.get();
    try {
        shell_.bridge = std::make_unique<CommandBridge>(context);
        shell_.toolkit.build_menu(context, [loop] { g_main_loop_quit(loop); });
    } catch (const std::exception& e) {
        return Error{e.what()};
    }
    enable_automation(shell_.engine.context.get(), context, &shell_);
    trust_test_authority(shell_.engine, context);
    return {};
}

Result<void> GtkBackend::open_window(const WindowConfig& config, const std::string& address) {
    linux_desktop::open_window(shell_, config, address, false);
    return {};
}

void GtkBackend::run_loop(std::function<void()> ready) {
    GMainLoop* loop = shell_.loop.get();
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signal, quit, loop);
    // Ahead of anything already waiting, such as a WebDriver session asking for
    // its window: that one must open over the program's own, not under it.
    g_idle_add_full(G_PRIORITY_HIGH, on_ready, &ready, nullptr);
    g_main_loop_run(loop);
}

}  // namespace slatewise::linux_desktop

// The GTK 4 shell: event loop, windows of the configuration, the local origin.
#include <glib-unix.h>

#include <cerrno>
#include <csignal>

#include "core/app_shell.hpp"
#include "core/fatal.hpp"
#include "core/local_origin.hpp"
#include "platform/gtk4/web_context.hpp"
#include "platform/gtk4/window.hpp"
#include "platform/linux/automation.hpp"

namespace slatewise {
namespace {

// The loop is ready: build the windows, then the program's setup step.
gboolean launch(gpointer data) {
    auto& shell = *static_cast<gtk4::Shell*>(data);
    for (const WindowConfig& config : shell.context.config.windows)
        if (config.create) gtk4::open_window(shell, config, shell.network_session.get(), false);
    if (auto error = shell.builder.setup_step()()) fatal_error("Failed to setup app: " + *error);
    return G_SOURCE_REMOVE;
}

// A quit from the system (log-out, kill) ends the loop like the last window
// closing, so the shell's clean-up still runs.
gboolean quit(gpointer data) {
    g_main_loop_quit(static_cast<GMainLoop*>(data));
    return G_SOURCE_CONTINUE;
}

// GTK 4 draws windows with OpenGL by default. The page is painted by WebKit
// without GPU compositing (web_view.cpp), so GL would only copy one picture
// per frame, and without a GPU (software GL, as under Xvfb) its shaders are
// compiled at start-up: the window mapped after 22 s against 4 s with the
// cairo renderer on a loaded 2-core machine. A renderer the user chose wins.
void prefer_cairo_renderer() { g_setenv("GSK_RENDERER", "cairo", FALSE); }

linux_desktop::GObjectPtr<GdkTexture> texture_of(const Icon& icon) {
    GBytes* pixels = g_bytes_new_static(icon.rgba, static_cast<gsize>(icon.width) * icon.height * 4);
    GdkTexture* texture = gdk_memory_texture_new(static_cast<int>(icon.width), static_cast<int>(icon.height),
                                                 GDK_MEMORY_R8G8B8A8, pixels, static_cast<gsize>(icon.width) * 4);
    g_bytes_unref(pixels);
    return linux_desktop::adopt(texture);
}

}  // namespace

std::optional<std::string> run_app(AppBuilder builder, AppContext context) {
    // The program takes no options: GTK is given no command line.
    g_set_prgname(program_invocation_short_name);
    prefer_cairo_renderer();
    if (!gtk_init_check()) return "cannot open the display";

    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    gtk4::Shell shell(std::move(context), std::move(builder), loop);
    g_set_application_name(shell.context.config.identity.product_name.c_str());
    shell.default_icon = texture_of(shell.context.default_icon);
    shell.web_context = linux_desktop::adopt(gtk4::create_web_context());
    shell.network_session = linux_desktop::adopt(gtk4::create_network_session(shell));
    try {
        shell.bridge = std::make_unique<linux_desktop::CommandBridge>(shell.context);
        shell.menu =
            std::make_unique<gtk4::MenuBar>(shell.context.package.name, shell.context.package.version.to_string(),
                                            shell.default_icon.get(), [loop] { g_main_loop_quit(loop); });
    } catch (const std::exception& e) {
        g_main_loop_unref(loop);
        return e.what();
    }
    linux_desktop::enable_automation(shell.web_context.get(), shell.context, &shell);

    for (int signal : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signal, quit, loop);
    // Ahead of anything already waiting, such as a WebDriver session asking for
    // its window: that one must open over the program's own, not under it.
    g_idle_add_full(G_PRIORITY_HIGH, launch, &shell, nullptr);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    return std::nullopt;
}

}  // namespace slatewise

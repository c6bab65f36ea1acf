// The GTK 4 side of the run skeleton (linux/run.hpp): the display and its
// renderer, the menu bar, the window icon and the window's own calls.
#include <memory>

#include "platform/gtk4/covered_view.hpp"
#include "platform/gtk4/menu_bar.hpp"
#include "platform/gtk4/window.hpp"
#include "platform/linux/gobject_ptr.hpp"
#include "platform/linux/run.hpp"

namespace slatewise {
namespace {

// GTK 4 draws windows with OpenGL by default. The page is painted by WebKit
// without GPU compositing (linux/web_view_parts.cpp), so GL would only copy
// one picture per frame, and without a GPU (software GL, as under Xvfb) its
// shaders are compiled at start-up: the window mapped after 22 s against 4 s
// with the cairo renderer on a loaded 2-core machine. A renderer the user
// chose wins.
void prefer_cairo_renderer() { g_setenv("GSK_RENDERER", "cairo", FALSE); }

// The web views draw without GPU compositing (linux/web_view_parts.cpp); saying so before the
// first web context exists starts about 40 ms sooner, with no slow starts.
void disable_web_compositing() { g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", TRUE); }

linux_desktop::GObjectPtr<GdkTexture> texture_of(const Icon& icon) {
    GBytes* pixels = g_bytes_new_static(icon.rgba, static_cast<gsize>(icon.width) * icon.height * 4);
    GdkTexture* texture = gdk_memory_texture_new(static_cast<int>(icon.width), static_cast<int>(icon.height),
                                                 GDK_MEMORY_R8G8B8A8, pixels, static_cast<gsize>(icon.width) * 4);
    g_bytes_unref(pixels);
    return linux_desktop::adopt(texture);
}

class Gtk4 final : public linux_desktop::Toolkit {
public:
    bool open_display() override {
        // Before GTK starts its threads: setenv while another thread reads the environment
        // can crash that thread (seen in GIO's socket thread during start-up).
        prefer_cairo_renderer();
        disable_web_compositing();
        return gtk_init_check();
    }

    void build_menu(const AppContext& context, std::function<void()> quit) override {
        icon_ = texture_of(context.default_icon);
        menu_ = std::make_unique<gtk4::MenuBar>(context.package.name, context.package.version.to_string(), icon_.get(),
                                                std::move(quit));
    }

    GtkWindow* build_window(const WindowConfig& config, WebKitWebView* view) override {
        GtkWindow* window = gtk4::build_window(config, icon_.get());
        menu_->attach(window, view);
        gtk4::hide_view_while_covered(window, view);
        return window;
    }

    void show_window(GtkWindow* window, bool visible) override {
        gtk_window_set_focus_visible(window, FALSE);
        if (visible) gtk_window_present(window);
    }

private:
    linux_desktop::GObjectPtr<GdkTexture> icon_;
    std::unique_ptr<gtk4::MenuBar> menu_;  // the standard menu of every window
};

}  // namespace

Result<void> run_app(AppBuilder builder, AppContext context) {
    Gtk4 toolkit;
    linux_desktop::GtkBackend backend(toolkit);
    return run_shell(backend, builder, context);
}

}  // namespace slatewise

// The GTK 4 side of the run skeleton (linux/run.hpp): the display (its
// environment in start_environment.cpp), the menu bar, the window icon and the window's own calls.
#include <memory>

#include "platform/gtk4/covered_view.hpp"
#include "platform/gtk4/menu_bar.hpp"
#include "platform/gtk4/start_environment.hpp"
#include "platform/gtk4/window.hpp"
#include "platform/linux/gobject_ptr.hpp"
#include "platform/linux/run.hpp"

namespace slatewise {
namespace {

// Wraps the icon's pixels without copying them, so icon.rgba must stay valid for as long as the
// texture. Rows are packed at 4 bytes a pixel: a 32 by 32 icon has a stride of 128 and 4096 bytes
// in all.
linux_desktop::GObjectPtr<GdkTexture> texture_of(const Icon& icon) {
    GBytes* pixels = g_bytes_new_static(icon.rgba, static_cast<gsize>(icon.width) * icon.height * 4);
    GdkTexture* texture = gdk_memory_texture_new(static_cast<int>(icon.width), static_cast<int>(icon.height),
                                                 GDK_MEMORY_R8G8B8A8, pixels, static_cast<gsize>(icon.width) * 4);
    // The texture holds its own reference to the bytes.
    g_bytes_unref(pixels);
    return linux_desktop::adopt(texture);
}

// Keeps the icon and menu that all windows share. build_menu has to run before build_window, which
// uses menu_ without a null check.
class Gtk4 final : public linux_desktop::Toolkit {
public:
    bool open_display() override {
        // Has to come before GTK starts, as GTK reads its environment while initialising.
        gtk4::set_start_environment();
        // Returns false when no display can be opened, where gtk_init would end the program.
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
        // Has to be set up before the window is shown, because it waits for the window's "realize"
        // signal.
        gtk4::hide_view_while_covered(window, view);
        return window;
    }

    void show_window(GtkWindow* window, bool visible) override {
        // Keeps the focus outline from being drawn when the window first appears.
        gtk_window_set_focus_visible(window, FALSE);
        if (visible) gtk_window_present(window);
    }

private:
    // Declared before menu_ so that it is destroyed after it: the menu keeps only a plain pointer
    // to the texture.
    linux_desktop::GObjectPtr<GdkTexture> icon_;
    std::unique_ptr<gtk4::MenuBar> menu_;  // the standard menu of every window
};

}  // namespace

// The toolkit is created first and so outlives the backend that refers to it.
Result<void> run_app(AppBuilder builder, AppContext context) {
    Gtk4 toolkit;
    linux_desktop::GtkBackend backend(toolkit);
    return run_shell(backend, builder, context);
}

}  // namespace slatewise

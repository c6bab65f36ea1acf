// The GTK 3 side of the run skeleton (linux/run.hpp): the display, the menu
// bar, the window icon and the window's own calls.
#include <memory>

#include "platform/gtk3/covered_view.hpp"
#include "platform/gtk3/menu_bar.hpp"
#include "platform/gtk3/window.hpp"
#include "platform/linux/gobject_ptr.hpp"
#include "platform/linux/run.hpp"

namespace slatewise {
namespace {

// Holds the icon and the menu that the windows share. build_menu has to run before build_window,
// which dereferences menu_ and passes the icon on.
class Gtk3 final : public linux_desktop::Toolkit {
public:
    bool open_display() override { return gtk_init_check(nullptr, nullptr); }

    void build_menu(const AppContext& context, std::function<void()> quit) override {
        const Icon& icon = context.default_icon;
        // The pixbuf reads icon.rgba in place and gets no destroy function, so those bytes must
        // outlive it. A row is width * 4 bytes, 128 for an icon 32 pixels wide, at 8 bits per
        // channel with alpha.
        icon_ = linux_desktop::adopt(gdk_pixbuf_new_from_data(
            icon.rgba, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width), static_cast<int>(icon.height),
            static_cast<int>(icon.width * 4), nullptr, nullptr));
        menu_ = std::make_unique<gtk3::MenuBar>(context.package.name, context.package.version.to_string(), icon_.get(),
                                                std::move(quit));
    }

    GtkWindow* build_window(const WindowConfig& config, WebKitWebView* view) override {
        GtkWindow* window = gtk3::build_window(config, icon_.get());
        menu_->attach(window, view);
        gtk3::hide_view_while_covered(window, view);
        return window;
    }

    void show_window(GtkWindow* window, bool visible) override {
        // When visible is false nothing is called, and the window stays as it was.
        if (visible) gtk_widget_show_all(GTK_WIDGET(window));
    }

private:
    linux_desktop::GObjectPtr<GdkPixbuf> icon_;
    std::unique_ptr<gtk3::MenuBar> menu_;  // the standard menu of every window
};

}  // namespace

Result<void> run_app(AppBuilder builder, AppContext context) {
    Gtk3 toolkit;
    // Declared after toolkit, so it is destroyed first, while the toolkit still exists.
    linux_desktop::GtkBackend backend(toolkit);
    return run_shell(backend, builder, context);
}

}  // namespace slatewise

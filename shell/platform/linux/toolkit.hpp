#pragma once
// The seam between the run skeleton (run.hpp) and one GTK version: the calls
// each toolkit makes its own way, the menu bar and the window's own settings.
// Everything else is written once, in linux/.
#include <functional>

#include "core/context.hpp"
#include "platform/linux/webkit_gtk.hpp"

namespace slatewise::linux_desktop {

class Toolkit {
public:
    virtual ~Toolkit() = default;

    // Opens the display; false when there is none. Called before anything else.
    virtual bool open_display() = 0;

    // Builds the standard menu and the windows' icon from `context`; the menu's
    // quit item calls `quit`. Throws std::runtime_error when a shortcut has no
    // form in this toolkit.
    virtual void build_menu(const AppContext& context, std::function<void()> quit) = 0;

    // A top-level window for the entry with the menu bar above `view`; not
    // yet shown.
    virtual GtkWindow* build_window(const WindowConfig& config, WebKitWebView* view) = 0;

    // Shows a window once its page is attached, if the entry wants it visible.
    virtual void show_window(GtkWindow* window, bool visible) = 0;
};

}  // namespace slatewise::linux_desktop

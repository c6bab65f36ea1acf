#pragma once
// The standard application menu above each window's page: GTK 4 has no menu
// bar widget of its own, so the menus are a GMenu model shown by a popover
// menu bar, the items are actions of the window and the shortcuts are the
// window's shortcut controller, with Ctrl in place of Command.
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <functional>

#include "core/menu/menu_model.hpp"

namespace slatewise::gtk4 {

class MenuBar {
public:
    // Builds the menu for this platform; `quit` ends the application. Throws
    // std::runtime_error if a shortcut cannot be expressed as a GTK trigger.
    MenuBar(std::string_view product_name, std::string_view version, GdkTexture* about_icon,
            std::function<void()> quit);
    MenuBar(const MenuBar&) = delete;
    MenuBar& operator=(const MenuBar&) = delete;

    // Puts the menu bar above `view` in `window` and installs its actions and
    // shortcuts. The configured size stays the size of the page's area.
    void attach(GtkWindow* window, WebKitWebView* view) const;

private:
    StandardMenu menu_;
    GdkTexture* about_icon_;
    std::function<void()> quit_;
};

}  // namespace slatewise::gtk4

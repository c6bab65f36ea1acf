#pragma once
// The standard application menu as a GTK menu bar above each window's page,
// with Ctrl in place of Command in its shortcuts.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>

#include "core/menu/menu_model.hpp"

namespace slatewise::gtk3 {

class MenuBar {
public:
    // Builds the menu for this platform; `quit` ends the application. Throws
    // std::runtime_error if a shortcut cannot be expressed as a GTK accelerator.
    MenuBar(std::string_view product_name, std::string_view version, GdkPixbuf* about_icon, std::function<void()> quit);
    MenuBar(const MenuBar&) = delete;
    MenuBar& operator=(const MenuBar&) = delete;

    // Puts the menu bar above `view` in `window` and installs its shortcuts.
    // The configured size stays the size of the page's area.
    void attach(GtkWindow* window, WebKitWebView* view) const;

    const StandardMenu& model() const { return menu_; }

private:
    StandardMenu menu_;
    GdkPixbuf* about_icon_;
    std::function<void()> quit_;
};

}  // namespace slatewise::gtk3

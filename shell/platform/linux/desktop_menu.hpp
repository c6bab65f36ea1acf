#pragma once
// The standard menu as Linux desktops show it, whichever GTK draws it.
#include <glib.h>

#include <optional>
#include <string_view>

#include "core/menu/menu_model.hpp"
#include "platform/linux/webkit_gtk.hpp"

namespace slatewise::linux_desktop {

// Named after the application's display name when GLib has one, and without
// what Linux desktops lack: the Services submenu and hiding applications.
inline StandardMenu desktop_menu(std::string_view product_name, std::string_view version) {
    const char* display_name = g_get_application_name();
    StandardMenu menu = standard_menu(product_name, version,
                                      display_name ? std::optional<std::string_view>(display_name) : std::nullopt);
    menu.menus =
        without_actions(std::move(menu.menus), {MenuAction::services, MenuAction::hide, MenuAction::hide_others});
    return menu;
}

// The page's editing command behind an Edit item, or null for any other item.
inline const char* editing_command(MenuAction action) {
    switch (action) {
        case MenuAction::undo:
            return WEBKIT_EDITING_COMMAND_UNDO;
        case MenuAction::redo:
            return WEBKIT_EDITING_COMMAND_REDO;
        case MenuAction::cut:
            return WEBKIT_EDITING_COMMAND_CUT;
        case MenuAction::copy:
            return WEBKIT_EDITING_COMMAND_COPY;
        case MenuAction::paste:
            return WEBKIT_EDITING_COMMAND_PASTE;
        case MenuAction::select_all:
            return WEBKIT_EDITING_COMMAND_SELECT_ALL;
        default:
            return nullptr;
    }
}

}  // namespace slatewise::linux_desktop

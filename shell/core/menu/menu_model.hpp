#pragma once
// The standard application menu as data: six menus of standard system actions.
// Shortcuts are written with the Mac modifier names; each platform maps them.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace slatewise {

enum class MenuAction {
    about,
    services,
    hide,
    hide_others,
    quit,
    close_window,
    undo,
    redo,
    cut,
    copy,
    paste,
    select_all,
    toggle_full_screen,
    minimize,
    zoom,
};

struct Shortcut {
    bool command = false;
    bool shift = false;
    bool option = false;
    bool control = false;
    char key = 0;  // lower case
};

struct MenuItem {
    bool separator = false;
    std::string label;
    std::optional<Shortcut> shortcut;
    MenuAction action = MenuAction::about;  // meaningless for a separator
};

struct Menu {
    std::string title;
    std::string id;  // empty unless the shell looks the menu up later
    std::vector<MenuItem> items;
};

inline constexpr std::string_view kWindowMenuId = "window";
inline constexpr std::string_view kHelpMenuId = "help";

// The two values the About panel is given.
struct AboutPanel {
    std::string name;
    std::string version;
};

struct StandardMenu {
    std::vector<Menu> menus;
    AboutPanel about;
};

// `display_name` is the name the system reports for the running application;
// "About", "Hide" and "Quit" carry it, or stand alone without one.
StandardMenu standard_menu(std::string_view product_name, std::string_view version,
                           std::optional<std::string_view> display_name);

const Menu* find_menu(const std::vector<Menu>& menus, std::string_view id);

// The menus without items for these actions; separators left doubled, leading
// or trailing by the removal go too.
std::vector<Menu> without_actions(std::vector<Menu> menus, const std::set<MenuAction>& actions);

// A shortcut on a PC keyboard, in no toolkit's syntax; each backend writes it
// its own way.
struct PcShortcut {
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
    bool super = false;
    char key = 0;  // lower case
    bool operator==(const PcShortcut&) const = default;
};

// Ctrl stands in for Command, Alt for Option and Super for Control.
PcShortcut pc_shortcut(const Shortcut& shortcut);

}  // namespace slatewise

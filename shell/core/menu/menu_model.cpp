/*
 * Builds the standard menu as plain values, which a caller can then filter by action, search by id
 * and translate to PC shortcuts. No state is kept between calls: menus are returned by value,
 * while find_menu returns a pointer into the caller's own list.
 */
#include "core/menu/menu_model.hpp"

#include <algorithm>

namespace slatewise {

namespace {

MenuItem item(std::string label, MenuAction action, std::optional<Shortcut> shortcut = std::nullopt) {
    return MenuItem{false, std::move(label), shortcut, action};
}

// The action is only a filler, so code must test separator before looking at it.
MenuItem separator() { return MenuItem{true, {}, std::nullopt, MenuAction::about}; }

Shortcut cmd(char key) { return Shortcut{.command = true, .key = key}; }

std::string with_name(std::string_view word, std::optional<std::string_view> name) {
    std::string label = std::string(word) + " " + std::string(name.value_or(""));
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    // base() turns the reverse iterator into the position just past the last non-blank. Without a
    // name, "Hide" first becomes "Hide " and is cut back to "Hide".
    label.erase(std::find_if_not(label.rbegin(), label.rend(), blank).base(), label.end());
    label.erase(label.begin(), std::find_if_not(label.begin(), label.end(), blank));
    return label;
}

}  // namespace

StandardMenu standard_menu(std::string_view product_name, std::string_view version,
                           std::optional<std::string_view> display_name) {
    std::vector<Menu> menus = {
        {std::string(product_name),
         "",
         {item(with_name("About", display_name), MenuAction::about), separator(),
          item("Services", MenuAction::services), separator(),
          item(with_name("Hide", display_name), MenuAction::hide, cmd('h')),
          item("Hide Others", MenuAction::hide_others, Shortcut{.command = true, .option = true, .key = 'h'}),
          separator(), item(with_name("Quit", display_name), MenuAction::quit, cmd('q'))}},
        {"File", "", {item("Close Window", MenuAction::close_window, cmd('w'))}},
        {"Edit",
         "",
         {item("Undo", MenuAction::undo, cmd('z')),
          item("Redo", MenuAction::redo, Shortcut{.command = true, .shift = true, .key = 'z'}), separator(),
          item("Cut", MenuAction::cut, cmd('x')), item("Copy", MenuAction::copy, cmd('c')),
          item("Paste", MenuAction::paste, cmd('v')), item("Select All", MenuAction::select_all, cmd('a'))}},
        {"View",
         "",
         {item("Toggle Full Screen", MenuAction::toggle_full_screen,
               Shortcut{.command = true, .control = true, .key = 'f'})}},
        {"Window",
         std::string(kWindowMenuId),
         {item("Minimize", MenuAction::minimize, cmd('m')), item("Zoom", MenuAction::zoom), separator(),
          item("Close Window", MenuAction::close_window, cmd('w'))}},
        {"Help", std::string(kHelpMenuId), {}},
    };
    return {std::move(menus), {std::string(product_name), std::string(version)}};
}

const Menu* find_menu(const std::vector<Menu>& menus, std::string_view id) {
    // The first match wins, and an empty id matches the first menu without one. The pointer is
    // valid only while the list stays alive and unchanged.
    const auto found = std::find_if(menus.begin(), menus.end(), [&](const Menu& m) { return m.id == id; });
    return found == menus.end() ? nullptr : &*found;
}

std::vector<Menu> without_actions(std::vector<Menu> menus, const std::set<MenuAction>& actions) {
    for (Menu& menu : menus) {
        std::vector<MenuItem> kept;
        for (MenuItem& entry : menu.items) {
            if (entry.separator) {
                // A separator is kept only after a real item. Removing services from About,
                // separator, Services, separator, Hide drops the second separator, since the first
                // is then the last entry in kept.
                if (!kept.empty() && !kept.back().separator) kept.push_back(std::move(entry));
            } else if (!actions.contains(entry.action)) {
                kept.push_back(std::move(entry));
            }
        }
        // One pop is enough because kept never has two separators in a row. A menu that loses all
        // its items stays in the list, empty.
        if (!kept.empty() && kept.back().separator) kept.pop_back();
        menu.items = std::move(kept);
    }
    return menus;
}

PcShortcut pc_shortcut(const Shortcut& shortcut) {
    // The positional order is ctrl, shift, alt, super, so control lands in super:
    // Command+Control+F becomes Ctrl+Super+F.
    return PcShortcut{shortcut.command, shortcut.shift, shortcut.option, shortcut.control, shortcut.key};
}

}  // namespace slatewise

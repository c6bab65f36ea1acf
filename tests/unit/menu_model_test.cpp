/*
 * Pins down the menu bar that standard_menu builds and the helpers that search, trim or translate
 * it. The tests build a menu from a product name, a version and an optional display name, then
 * read it through labels, find_menu or a walk over its items and compare the result with literal
 * text. Shortcuts pass through pc_shortcut and then gtk_accelerator before they are compared, so
 * those tests cover the model and its GTK spelling together. Several checks address menus and
 * items by position, so a reordered menu has to be followed up here.
 */
#include <gtest/gtest.h>

#include "core/menu/menu_model.hpp"
#include "platform/linux/gtk_accelerator.hpp"

namespace slatewise {
namespace {

// Writes a separator as "-" whatever its own label holds, so one list comparison checks the items,
// their order and the places of the separators.
std::vector<std::string> labels(const Menu& menu) {
    std::vector<std::string> out;
    for (const MenuItem& item : menu.items) out.push_back(item.separator ? "-" : item.label);
    return out;
}

using Labels = std::vector<std::string>;

TEST(StandardMenu, HasSixMenusInOrderWithTheirItems) {
    const StandardMenu menu = standard_menu("Slatewise", "0.1.0", "Slatewise");
    // Stops the test here on a wrong count, because the loop below indexes menu.menus without a
    // bounds check.
    ASSERT_EQ(menu.menus.size(), 6u);
    const std::vector<std::pair<std::string, Labels>> expected = {
        {"Slatewise",
         {"About Slatewise", "-", "Services", "-", "Hide Slatewise", "Hide Others", "-", "Quit Slatewise"}},
        {"File", {"Close Window"}},
        {"Edit", {"Undo", "Redo", "-", "Cut", "Copy", "Paste", "Select All"}},
        {"View", {"Toggle Full Screen"}},
        {"Window", {"Minimize", "Zoom", "-", "Close Window"}},
        {"Help", {}},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(menu.menus[i].title, expected[i].first);
        EXPECT_EQ(labels(menu.menus[i]), expected[i].second) << expected[i].first;
    }
    EXPECT_EQ(menu.about.name, "Slatewise");
    EXPECT_EQ(menu.about.version, "0.1.0");
}

TEST(StandardMenu, ListsCloseWindowTwiceWithOneShortcut) {
    const StandardMenu menu = standard_menu("Slatewise", "0.1.0", "Slatewise");
    std::vector<std::string> shortcuts;
    // Menus are visited in bar order and each hit is prefixed with its menu's title, so the final
    // comparison fixes how many entries there are, where they sit and what shortcut they have.
    for (const Menu& m : menu.menus)
        for (const MenuItem& item : m.items)
            if (!item.separator && item.action == MenuAction::close_window) {
                // The optional is dereferenced on the next line, so an empty one must end the test
                // first.
                ASSERT_TRUE(item.shortcut);
                shortcuts.push_back(m.title + ":" + linux_desktop::gtk_accelerator(pc_shortcut(*item.shortcut)));
            }
    EXPECT_EQ(shortcuts, (std::vector<std::string>{"File:<Primary>w", "Window:<Primary>w"}));
}

TEST(StandardMenu, FindsWindowAndHelpByIdentifier) {
    const StandardMenu menu = standard_menu("Slatewise", "0.1.0", "Slatewise");
    const Menu* window = find_menu(menu.menus, kWindowMenuId);
    const Menu* help = find_menu(menu.menus, kHelpMenuId);
    ASSERT_TRUE(window);
    ASSERT_TRUE(help);
    EXPECT_EQ(window->title, "Window");
    EXPECT_EQ(help->title, "Help");
    EXPECT_TRUE(help->items.empty());
    // A miss gives a null pointer, not some default menu. The File menu's title differs from this
    // text only in case and is still not accepted as an identifier.
    EXPECT_EQ(find_menu(menu.menus, "file"), nullptr);
}

// A display name, which may be absent, and the three labels that are built from it.
struct NameCase {
    std::optional<std::string_view> display_name;
    const char* about;
    const char* hide;
    const char* quit;
};

class ApplicationMenuNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(ApplicationMenuNames, FollowTheDisplayName) {
    const StandardMenu menu = standard_menu("Slatewise", "0.1.0", GetParam().display_name);
    // Positions 0, 4 and 7 are About, Hide and Quit in the eight-entry application menu,
    // separators counted: 1, 3 and 6 are separators, 2 is Services and 5 is Hide Others.
    const Labels got = labels(menu.menus.front());
    EXPECT_EQ(got[0], GetParam().about);
    EXPECT_EQ(got[4], GetParam().hide);
    EXPECT_EQ(got[7], GetParam().quit);
    EXPECT_EQ(menu.menus.front().title, "Slatewise");  // the product name, whatever the display name
}

// An absent and an empty name both leave the bare verb, without a space after it. In the last case
// the name loses its trailing blank but keeps its two leading ones, which with the joining space
// makes three blanks after "About".
INSTANTIATE_TEST_SUITE_P(
    Names, ApplicationMenuNames,
    ::testing::Values(NameCase{"Slatewise", "About Slatewise", "Hide Slatewise", "Quit Slatewise"},
                      NameCase{std::nullopt, "About", "Hide", "Quit"}, NameCase{"", "About", "Hide", "Quit"},
                      NameCase{"  Slate Wise ", "About   Slate Wise", "Hide   Slate Wise", "Quit   Slate Wise"}));

struct AcceleratorCase {
    const char* label;
    const char* accelerator;  // null: no shortcut
};

class PcAccelerators : public ::testing::TestWithParam<AcceleratorCase> {};

TEST_P(PcAccelerators, PutCtrlInPlaceOfCommand) {
    const StandardMenu menu = standard_menu("Slatewise", "0.1.0", "Slatewise");
    // The first item with the wanted label decides the case and returns. Leaving the loops means
    // that no item has the label, which must fail, or a renamed item would pass unchecked.
    for (const Menu& m : menu.menus)
        for (const MenuItem& item : m.items)
            if (item.label == GetParam().label) {
                // Null is settled first, since a null pointer cannot be compared as text.
                if (!GetParam().accelerator) {
                    EXPECT_FALSE(item.shortcut);
                } else {
                    ASSERT_TRUE(item.shortcut);
                    EXPECT_EQ(linux_desktop::gtk_accelerator(pc_shortcut(*item.shortcut)), GetParam().accelerator);
                }
                return;
            }
    ADD_FAILURE() << "no item " << GetParam().label;
}

// The whole string is compared, so the order of the modifiers counts: "<Alt><Primary>h" would not
// pass for Hide Others.
INSTANTIATE_TEST_SUITE_P(
    Items, PcAccelerators,
    ::testing::Values(AcceleratorCase{"About Slatewise", nullptr}, AcceleratorCase{"Quit Slatewise", "<Primary>q"},
                      AcceleratorCase{"Hide Others", "<Primary><Alt>h"}, AcceleratorCase{"Undo", "<Primary>z"},
                      AcceleratorCase{"Redo", "<Primary><Shift>z"}, AcceleratorCase{"Cut", "<Primary>x"},
                      AcceleratorCase{"Copy", "<Primary>c"}, AcceleratorCase{"Paste", "<Primary>v"},
                      AcceleratorCase{"Select All", "<Primary>a"},
                      AcceleratorCase{"Toggle Full Screen", "<Primary><Super>f"},
                      AcceleratorCase{"Minimize", "<Primary>m"}, AcceleratorCase{"Zoom", nullptr}));

TEST(WithoutActions, DropsItemsAndTheSeparatorsTheyLeaveBehind) {
    const StandardMenu menu = standard_menu("Slatewise", "0.1.0", "Slatewise");
    // Taking these three out of the application menu leaves three separators in a row between
    // About and Quit, and they must shrink to one.
    const auto trimmed = without_actions(menu.menus, {MenuAction::services, MenuAction::hide, MenuAction::hide_others});
    EXPECT_EQ(labels(trimmed[0]), (Labels{"About Slatewise", "-", "Quit Slatewise"}));
    // A menu that holds none of the removed actions keeps its separator.
    EXPECT_EQ(labels(trimmed[4]), (Labels{"Minimize", "Zoom", "-", "Close Window"}));

    // Close Window is the last entry of the Window menu, so the separator before it would end the
    // menu and has to go as well.
    const auto window_only = without_actions(menu.menus, {MenuAction::close_window});
    EXPECT_EQ(labels(window_only[4]), (Labels{"Minimize", "Zoom"}));
    // The File menu loses its only item but stays in the list, so the positions of the menus after
    // it do not shift.
    EXPECT_TRUE(window_only[1].items.empty());
    EXPECT_EQ(window_only.size(), 6u);
}

}  // namespace
}  // namespace slatewise

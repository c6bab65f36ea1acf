/*
 * Builds one menu model for the process and, for each window, a GTK 4 menu bar, an action group
 * and a shortcut controller from it. Menu entries and shortcuts don't call code directly: both
 * name an action such as "menu.quit", which GTK looks up in the window's group and which ends in
 * on_activate. The constructor tries out every shortcut first, so attach() can rely on them. What
 * the actions use points into the MenuBar, which must therefore outlive the windows it was
 * attached to.
 */
#include "platform/gtk4/menu_bar.hpp"

#include <stdexcept>
#include <string>

#include "platform/gtk4/menu_keyboard.hpp"
#include "platform/linux/desktop_menu.hpp"
#include "platform/linux/gobject_ptr.hpp"
#include "platform/linux/gtk_accelerator.hpp"

namespace slatewise::gtk4 {
namespace {

using linux_desktop::adopt;

// The window's action group holding the items.
constexpr const char* kGroup = "menu";

// Gives the name an action has inside the group, without the group's prefix. Names must differ
// from each other, since adding a second action of the same name replaces the first, and may hold
// only letters, digits, hyphens and dots.
const char* action_name(MenuAction action) {
    switch (action) {
        case MenuAction::about:
            return "about";
        case MenuAction::services:
            return "services";
        case MenuAction::hide:
            return "hide";
        case MenuAction::hide_others:
            return "hide-others";
        case MenuAction::quit:
            return "quit";
        case MenuAction::close_window:
            return "close-window";
        case MenuAction::undo:
            return "undo";
        case MenuAction::redo:
            return "redo";
        case MenuAction::cut:
            return "cut";
        case MenuAction::copy:
            return "copy";
        case MenuAction::paste:
            return "paste";
        case MenuAction::select_all:
            return "select-all";
        case MenuAction::toggle_full_screen:
            return "toggle-full-screen";
        case MenuAction::minimize:
            return "minimize";
        case MenuAction::zoom:
            return "zoom";
    }
    // Reached only by a value outside the enumeration.
    return "";
}

// What a window's menu items act on; freed with the window.
struct WindowTarget {
    GtkWindow* window;
    WebKitWebView* view;
    // Points into the MenuBar's model, as quit points at its stored callback; neither is owned
    // here.
    const AboutPanel* about;
    GdkTexture* about_icon;
    const std::function<void()>* quit;
};

// One action: the window it acts on and what it does.
struct ItemAction {
    // Borrowed from the window's data and shared by all of that window's actions.
    const WindowTarget* target;
    MenuAction action;
};

// Builds a new dialog for each call and returns without waiting for it to close.
void show_about(const WindowTarget& target) {
    GtkAboutDialog* about = GTK_ABOUT_DIALOG(gtk_about_dialog_new());
    gtk_about_dialog_set_program_name(about, target.about->name.c_str());
    gtk_about_dialog_set_version(about, target.about->version.c_str());
    if (target.about_icon) gtk_about_dialog_set_logo(about, GDK_PAINTABLE(target.about_icon));
    GtkWindow* dialog = GTK_WINDOW(about);
    gtk_window_set_transient_for(dialog, target.window);
    gtk_window_set_modal(dialog, TRUE);
    gtk_window_set_destroy_with_parent(dialog, TRUE);
    // Closing must destroy the dialog rather than hide it, or each use of the item would leave a
    // hidden one behind.
    gtk_window_set_hide_on_close(dialog, FALSE);
    gtk_window_present(dialog);
}

// Runs for menu entries and shortcuts alike, because both activate the same named action.
void on_activate(GSimpleAction*, GVariant*, gpointer data) {
    const auto& [target, action] = *static_cast<ItemAction*>(data);
    GtkWindow* window = target->window;
    switch (action) {
        case MenuAction::about:
            return show_about(*target);
        case MenuAction::quit:
            return (*target->quit)();
        case MenuAction::close_window:
            return gtk_window_close(window);
        case MenuAction::undo:
        case MenuAction::redo:
        case MenuAction::cut:
        case MenuAction::copy:
        case MenuAction::paste:
        case MenuAction::select_all:
            // The command goes to the web view, so it works on the page's own selection and
            // focused field.
            return webkit_web_view_execute_editing_command(target->view, linux_desktop::editing_command(action));
        case MenuAction::toggle_full_screen:
            return gtk_window_is_fullscreen(window) ? gtk_window_unfullscreen(window) : gtk_window_fullscreen(window);
        case MenuAction::minimize:
            return gtk_window_minimize(window);
        case MenuAction::zoom:
            return gtk_window_is_maximized(window) ? gtk_window_unmaximize(window) : gtk_window_maximize(window);
        // These actions exist in the group but have no effect here.
        case MenuAction::services:
        case MenuAction::hide:
        case MenuAction::hide_others:
            return;
    }
}

// Joins group and action name into the form GTK looks up from a widget: close_window gives
// "menu.close-window". The group itself stores only "close-window".
std::string detailed(MenuAction action) { return std::string(kGroup) + "." + action_name(action); }

}  // namespace

MenuBar::MenuBar(std::string_view product_name, std::string_view version, GdkTexture* about_icon,
                 std::function<void()> quit)
    : about_icon_(about_icon), quit_(std::move(quit)) {
    // Filled once and not changed afterwards, because attached windows keep a pointer to its about
    // panel.
    menu_ = linux_desktop::desktop_menu(product_name, version);
    for (const Menu& menu : menu_.menus)
        for (const MenuItem& item : menu.items) {
            if (!item.shortcut) continue;
            const std::string accelerator = linux_desktop::gtk_accelerator(pc_shortcut(*item.shortcut));
            // Parsed only as a test and released again; the parser answers null for text it cannot
            // read. attach() parses the same text later and passes the result on unchecked.
            auto trigger = adopt(gtk_shortcut_trigger_parse_string(accelerator.c_str()));
            if (!trigger) throw std::runtime_error("the shortcut of \"" + item.label + "\" is no GTK trigger");
        }
}

// Needs a window without a content widget and a view without a parent. Call it once per window,
// after the default size is set and before the window is shown.
void MenuBar::attach(GtkWindow* window, WebKitWebView* view) const {
    auto* target = new WindowTarget{window, view, &menu_.about, about_icon_, &quit_};
    // Ties the target's life to the window: GObject calls the deleter when the window is
    // finalized.
    g_object_set_data_full(G_OBJECT(window), "slatewise-menu", target,
                           [](gpointer data) { delete static_cast<WindowTarget*>(data); });

    auto actions = adopt(g_simple_action_group_new());
    auto model = adopt(g_menu_new());
    // Capture phase: the shortcuts act before the page sees the keys, as a
    // menu's accelerators do.
    GtkEventController* shortcuts = gtk_shortcut_controller_new();
    gtk_event_controller_set_propagation_phase(shortcuts, GTK_PHASE_CAPTURE);
    // Global scope lets the shortcuts work wherever the focus is in the window, the page included.
    gtk_shortcut_controller_set_scope(GTK_SHORTCUT_CONTROLLER(shortcuts), GTK_SHORTCUT_SCOPE_GLOBAL);
    // Actions already put in the group, so that a repeated one is not created again.
    std::set<MenuAction> added;

    for (const Menu& menu : menu_.menus) {
        auto submenu = adopt(g_menu_new());
        // Collects the items up to the next separator. GTK draws the line between sections, so A,
        // B, separator, C becomes the sections A, B and C alone.
        auto section = adopt(g_menu_new());
        for (const MenuItem& item : menu.items) {
            if (item.separator) {
                g_menu_append_section(submenu.get(), nullptr, G_MENU_MODEL(section.get()));
                section = adopt(g_menu_new());
                continue;
            }
            const std::string name = detailed(item.action);
            auto entry = adopt(g_menu_item_new(item.label.c_str(), name.c_str()));
            if (item.shortcut) {
                const std::string accelerator = linux_desktop::gtk_accelerator(pc_shortcut(*item.shortcut));
                // Only shows the shortcut beside the label; the key itself is bound through the
                // controller below.
                g_menu_item_set_attribute(entry.get(), "accel", "s", accelerator.c_str());
            }
            // Comes before the check for repeats, so an action listed in two menus still appears
            // in both.
            g_menu_append_item(section.get(), entry.get());
            // An action listed twice (Close Window) is one action with one shortcut.
            if (!added.insert(item.action).second) continue;
            // Created without a parameter type, to match menu entries and shortcuts that pass no
            // value.
            GSimpleAction* action = g_simple_action_new(action_name(item.action), nullptr);
            g_signal_connect_data(
                action, "activate", G_CALLBACK(on_activate), new ItemAction{target, item.action},
                [](gpointer data, GClosure*) { delete static_cast<ItemAction*>(data); }, GConnectFlags{});
            g_action_map_add_action(G_ACTION_MAP(actions.get()), G_ACTION(action));
            // The group now holds its own reference.
            g_object_unref(action);
            if (item.shortcut) {
                const std::string accelerator = linux_desktop::gtk_accelerator(pc_shortcut(*item.shortcut));
                // The controller takes over the shortcut, which in turn owns its trigger and
                // action, so nothing is released here.
                gtk_shortcut_controller_add_shortcut(
                    GTK_SHORTCUT_CONTROLLER(shortcuts),
                    gtk_shortcut_new(gtk_shortcut_trigger_parse_string(accelerator.c_str()),
                                     gtk_named_action_new(name.c_str())));
            }
        }
        // Adds the items after the last separator, or all of them if the menu has none.
        g_menu_append_section(submenu.get(), nullptr, G_MENU_MODEL(section.get()));
        g_menu_append_submenu(model.get(), menu.title.c_str(), G_MENU_MODEL(submenu.get()));
    }
    GtkWidget* bar = gtk_popover_menu_bar_new_from_model(G_MENU_MODEL(model.get()));
    // The group goes on the window so that the bar, as a descendant, and the shortcuts both find
    // the "menu." names. The window keeps its own reference when the local one ends.
    gtk_widget_insert_action_group(GTK_WIDGET(window), kGroup, G_ACTION_GROUP(actions.get()));
    // The window takes ownership of the controller.
    gtk_widget_add_controller(GTK_WIDGET(window), shortcuts);

    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_append(GTK_BOX(column), bar);
    // Gives the view all the height the bar leaves; without it the view would get only its natural
    // height.
    gtk_widget_set_vexpand(GTK_WIDGET(view), TRUE);
    gtk_box_append(GTK_BOX(column), GTK_WIDGET(view));
    gtk_window_set_child(window, column);
    // Comes after the bar and the view have been placed in the window.
    add_menu_keyboard(window, bar, GTK_WIDGET(view));

    // The configured size is the page's content area; the menu bar comes on top.
    int width = 0, height = 0, bar_height = 0;
    gtk_window_get_default_size(window, &width, &height);
    // Asks for the bar's natural height with no fixed width (-1). GTK 4 widgets are visible from
    // the start, so the bar needs no show call first.
    gtk_widget_measure(bar, GTK_ORIENTATION_VERTICAL, -1, nullptr, &bar_height, nullptr, nullptr);
    // With a configured height of 600 and a bar of 30, the window gets 630 and the page keeps its
    // 600. An unset height is not positive and stays as it is.
    if (height > 0) gtk_window_set_default_size(window, width, height + bar_height);
}

}  // namespace slatewise::gtk4

/*
 * Builds one menu model for the process and turns it into a separate set of GTK 3 widgets for each
 * window. The constructor fills the model and tries out its shortcuts, so a bad one fails before a
 * window is attached. attach() then walks the same model, and a click or a shortcut on an item
 * ends in on_activate with that item's ItemTarget. The targets point into the MenuBar, so it must
 * outlive the windows it was attached to.
 */
#include "platform/gtk3/menu_bar.hpp"

#include <stdexcept>

#include "platform/linux/desktop_menu.hpp"
#include "platform/linux/gtk_accelerator.hpp"

namespace slatewise::gtk3 {
namespace {

// What a menu item acts on; freed with the item.
struct ItemTarget {
    MenuAction action;
    GtkWindow* window;
    WebKitWebView* view;
    // Points into the MenuBar's own model, as quit points at its stored callback; neither is owned
    // here.
    const AboutPanel* about;
    GdkPixbuf* about_icon;
    const std::function<void()>* quit;
};

// Builds a new dialog for each call and returns at once, without waiting for an answer. Any
// response, closing included, destroys the dialog.
void show_about(const ItemTarget& target) {
    GtkWidget* dialog = gtk_about_dialog_new();
    GtkAboutDialog* about = GTK_ABOUT_DIALOG(dialog);
    gtk_about_dialog_set_program_name(about, target.about->name.c_str());
    gtk_about_dialog_set_version(about, target.about->version.c_str());
    // With no icon the logo is left unset.
    if (target.about_icon) gtk_about_dialog_set_logo(about, target.about_icon);
    gtk_window_set_transient_for(GTK_WINDOW(dialog), target.window);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(dialog);
}

// Before the window is realized it has no GdkWindow, and the answer is then false for every state.
bool has_state(GtkWindow* window, GdkWindowState state) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    return gdk && (gdk_window_get_state(gdk) & state);
}

// Runs for clicks and shortcuts alike, since both emit "activate" on the item.
void on_activate(GtkMenuItem*, gpointer data) {
    const auto& target = *static_cast<ItemTarget*>(data);
    switch (target.action) {
        case MenuAction::about:
            return show_about(target);
        case MenuAction::quit:
            return (*target.quit)();
        case MenuAction::close_window:
            return gtk_window_close(target.window);
        case MenuAction::undo:
        case MenuAction::redo:
        case MenuAction::cut:
        case MenuAction::copy:
        case MenuAction::paste:
        case MenuAction::select_all:
            // The command goes to the web view, so it works on the page's own selection and
            // focused field.
            return webkit_web_view_execute_editing_command(target.view, linux_desktop::editing_command(target.action));
        case MenuAction::toggle_full_screen:
            // GTK 3 has no direct query for full screen, so the state is read from the GdkWindow.
            return has_state(target.window, GDK_WINDOW_STATE_FULLSCREEN) ? gtk_window_unfullscreen(target.window)
                                                                         : gtk_window_fullscreen(target.window);
        case MenuAction::minimize:
            return gtk_window_iconify(target.window);
        case MenuAction::zoom:
            return gtk_window_is_maximized(target.window) ? gtk_window_unmaximize(target.window)
                                                          : gtk_window_maximize(target.window);
        // These items have no effect here; they are listed so that the switch names them.
        case MenuAction::services:
        case MenuAction::hide:
        case MenuAction::hide_others:
            return;
    }
}

}  // namespace

MenuBar::MenuBar(std::string_view product_name, std::string_view version, GdkPixbuf* about_icon,
                 std::function<void()> quit)
    : about_icon_(about_icon), quit_(std::move(quit)) {
    // Filled once and not changed afterwards, because attached items keep a pointer to its about
    // panel.
    menu_ = linux_desktop::desktop_menu(product_name, version);
    for (const Menu& menu : menu_.menus)
        for (const MenuItem& item : menu.items) {
            if (!item.shortcut) continue;
            guint key = 0;
            GdkModifierType modifiers{};
            gtk_accelerator_parse(linux_desktop::gtk_accelerator(pc_shortcut(*item.shortcut)).c_str(), &key,
                                  &modifiers);
            // GTK reports a failed parse by setting the key to 0. Checking here lets attach()
            // parse the same text again without a test of its own.
            if (key == 0) throw std::runtime_error("the shortcut of \"" + item.label + "\" is no GTK accelerator");
        }
}

// Needs a window without a child and a view without a parent, as both are placed in a new box.
// Call it after the default size is set and before the window is shown, since the size is
// corrected at the end.
void MenuBar::attach(GtkWindow* window, WebKitWebView* view) const {
    GtkAccelGroup* accelerators = gtk_accel_group_new();
    // The window takes its own reference to the group, which is why the one from
    // gtk_accel_group_new can be dropped once the menus are built.
    gtk_window_add_accel_group(window, accelerators);
    GtkWidget* bar = gtk_menu_bar_new();
    for (const Menu& menu : menu_.menus) {
        GtkWidget* title = gtk_menu_item_new_with_label(menu.title.c_str());
        GtkWidget* submenu = gtk_menu_new();
        gtk_menu_set_accel_group(GTK_MENU(submenu), accelerators);
        for (const MenuItem& item : menu.items) {
            if (item.separator) {
                gtk_menu_shell_append(GTK_MENU_SHELL(submenu), gtk_separator_menu_item_new());
                continue;
            }
            GtkWidget* entry = gtk_menu_item_new_with_label(item.label.c_str());
            // Each item owns its target: the closure's notify below deletes it when the handler
            // goes away with the item.
            auto* target = new ItemTarget{item.action, window, view, &menu_.about, about_icon_, &quit_};
            g_signal_connect_data(
                entry, "activate", G_CALLBACK(on_activate), target,
                [](gpointer data, GClosure*) { delete static_cast<ItemTarget*>(data); }, GConnectFlags{});
            if (item.shortcut) {
                guint key = 0;
                GdkModifierType modifiers{};
                gtk_accelerator_parse(linux_desktop::gtk_accelerator(pc_shortcut(*item.shortcut)).c_str(), &key,
                                      &modifiers);
                // Binds the key to the item's "activate" signal, so it reaches on_activate;
                // GTK_ACCEL_VISIBLE also prints the shortcut beside the label.
                gtk_widget_add_accelerator(entry, "activate", accelerators, key, modifiers, GTK_ACCEL_VISIBLE);
            }
            gtk_menu_shell_append(GTK_MENU_SHELL(submenu), entry);
        }
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(title), submenu);
        gtk_menu_shell_append(GTK_MENU_SHELL(bar), title);
    }
    g_object_unref(accelerators);

    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // The bar keeps its natural height, while the view packed below it takes all the remaining
    // space.
    gtk_box_pack_start(GTK_BOX(column), bar, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(column), GTK_WIDGET(view), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window), column);

    // The configured size is the page's content area; the menu bar comes on top.
    int width = 0, height = 0, bar_height = 0;
    // An unset default height comes back as -1, and the check below then leaves the size alone.
    gtk_window_get_default_size(window, &width, &height);
    // Must come before the measurement, because hidden items do not count towards the bar's
    // height.
    gtk_widget_show_all(bar);
    gtk_widget_get_preferred_height(bar, nullptr, &bar_height);
    // With a configured height of 600 and a bar of 25, the window gets 625 and the page keeps its
    // 600.
    if (height > 0) gtk_window_set_default_size(window, width, height + bar_height);
}

}  // namespace slatewise::gtk3

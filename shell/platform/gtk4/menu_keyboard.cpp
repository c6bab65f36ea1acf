#include "platform/gtk4/menu_keyboard.hpp"

#include <vector>

#include "platform/linux/gobject_ptr.hpp"

namespace slatewise::gtk4 {
namespace {

// What the walk needs of one window; freed with its menu bar.
struct Walk {
    GtkWidget* bar;
    GWeakRef page;
};

// A menu title of the bar keeps its menu as a popover child.
GtkWidget* menu_of(GtkWidget* title) {
    for (GtkWidget* child = gtk_widget_get_first_child(title); child; child = gtk_widget_get_next_sibling(child))
        if (GTK_IS_POPOVER(child)) return child;
    return nullptr;
}

GtkWidget* title_after(GtkWidget* bar, GtkWidget* title, bool forward) {
    GtkWidget* next = title;
    do {
        next = forward ? gtk_widget_get_next_sibling(next) : gtk_widget_get_prev_sibling(next);
        if (!next) next = forward ? gtk_widget_get_first_child(bar) : gtk_widget_get_last_child(bar);
    } while (next != title && !menu_of(next));
    return next;
}

bool any_menu_open(GtkWidget* bar) {
    for (GtkWidget* title = gtk_widget_get_first_child(bar); title; title = gtk_widget_get_next_sibling(title)) {
        GtkWidget* menu = menu_of(title);
        if (menu && gtk_widget_get_visible(menu)) return true;
    }
    return false;
}

// Opens the menu under `title` with the focus on the menu itself, so that the
// first Down chooses the first item.
void open_menu(GtkWidget* title) {
    GtkWidget* menu = menu_of(title);
    if (!menu) return;
    gtk_widget_activate(title);
    gtk_widget_grab_focus(menu);
}

bool is_item(GtkWidget* widget) {
    const GtkAccessibleRole role = gtk_accessible_get_accessible_role(GTK_ACCESSIBLE(widget));
    const bool item = role == GTK_ACCESSIBLE_ROLE_MENU_ITEM || role == GTK_ACCESSIBLE_ROLE_MENU_ITEM_CHECKBOX ||
                      role == GTK_ACCESSIBLE_ROLE_MENU_ITEM_RADIO;
    return item && gtk_widget_get_mapped(widget) && gtk_widget_is_sensitive(widget);
}

// The items a user can choose, top to bottom.
void collect_items(GtkWidget* widget, std::vector<GtkWidget*>& items) {
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
        if (is_item(child))
            items.push_back(child);
        else
            collect_items(child, items);
    }
}

void move_among_items(GtkWidget* menu, bool down) {
    std::vector<GtkWidget*> items;
    collect_items(menu, items);
    if (items.empty()) return;
    GtkWidget* focus = gtk_root_get_focus(gtk_widget_get_root(menu));
    const std::size_t count = items.size();
    std::size_t next = down ? 0 : count - 1;
    for (std::size_t i = 0; i < count; ++i)
        if (items[i] == focus) next = down ? (i + 1) % count : (i + count - 1) % count;
    gtk_widget_grab_focus(items[next]);
}

void give_back_keyboard(const Walk& walk) {
    const auto page = linux_desktop::adopt(static_cast<GtkWidget*>(g_weak_ref_get(const_cast<GWeakRef*>(&walk.page))));
    if (page) gtk_widget_grab_focus(page.get());
}

// Capture phase on an open menu: these keys are the walk's before the menu's own bindings.
gboolean on_menu_key(GtkEventControllerKey* keys, guint keyval, guint, GdkModifierType modifiers, gpointer data) {
    if (modifiers & gtk_accelerator_get_default_mod_mask()) return FALSE;
    const auto& walk = *static_cast<const Walk*>(data);
    GtkWidget* menu = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(keys));
    GtkWidget* title = gtk_widget_get_parent(menu);
    switch (keyval) {
        case GDK_KEY_Left:
        case GDK_KEY_KP_Left:
        case GDK_KEY_Right:
        case GDK_KEY_KP_Right:
            open_menu(title_after(walk.bar, title, keyval == GDK_KEY_Right || keyval == GDK_KEY_KP_Right));
            return TRUE;
        case GDK_KEY_Up:
        case GDK_KEY_KP_Up:
        case GDK_KEY_Down:
        case GDK_KEY_KP_Down:
            move_among_items(menu, keyval == GDK_KEY_Down || keyval == GDK_KEY_KP_Down);
            return TRUE;
        case GDK_KEY_Escape:
        case GDK_KEY_F10:
            gtk_popover_popdown(GTK_POPOVER(menu));
            give_back_keyboard(walk);
            return TRUE;
        default:
            return FALSE;
    }
}

gboolean on_window_key(GtkEventControllerKey*, guint keyval, guint, GdkModifierType modifiers, gpointer data) {
    if (keyval != GDK_KEY_F10 || (modifiers & gtk_accelerator_get_default_mod_mask())) return FALSE;
    GtkWidget* bar = static_cast<const Walk*>(data)->bar;
    GtkWidget* first = gtk_widget_get_first_child(bar);
    if (first && !menu_of(first)) first = title_after(bar, first, true);
    if (!first || !menu_of(first)) return FALSE;
    open_menu(first);
    return TRUE;
}

// A menu closed by a chosen item or a click elsewhere leaves the focus on the
// bar; once no other menu has opened in its place, the page takes it back.
gboolean after_menu_closed(gpointer data) {
    const auto& walk = *static_cast<const Walk*>(data);
    GtkRoot* root = gtk_widget_get_root(walk.bar);
    GtkWidget* focus = root ? gtk_root_get_focus(root) : nullptr;
    if (focus && gtk_widget_is_ancestor(focus, walk.bar) && !any_menu_open(walk.bar)) give_back_keyboard(walk);
    return G_SOURCE_REMOVE;
}

void on_menu_closed(GtkPopover*, gpointer data) {
    const auto& walk = *static_cast<const Walk*>(data);
    // The bar outlives the check even if the window goes meanwhile.
    g_object_ref(walk.bar);
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, after_menu_closed, data,
                    [](gpointer data) { g_object_unref(static_cast<Walk*>(data)->bar); });
}

}  // namespace

void add_menu_keyboard(GtkWindow* window, GtkWidget* bar, GtkWidget* page) {
    auto* walk = new Walk{bar, {}};
    g_weak_ref_init(&walk->page, page);
    g_object_set_data_full(G_OBJECT(bar), "slatewise-menu-keyboard", walk, [](gpointer data) {
        auto* owned = static_cast<Walk*>(data);
        g_weak_ref_clear(&owned->page);
        delete owned;
    });

    for (GtkWidget* title = gtk_widget_get_first_child(bar); title; title = gtk_widget_get_next_sibling(title)) {
        GtkWidget* menu = menu_of(title);
        if (!menu) continue;
        gtk_widget_set_focusable(menu, TRUE);
        GtkEventController* keys = gtk_event_controller_key_new();
        gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
        g_signal_connect(keys, "key-pressed", G_CALLBACK(on_menu_key), walk);
        gtk_widget_add_controller(menu, keys);
        g_signal_connect(menu, "closed", G_CALLBACK(on_menu_closed), walk);
    }

    // Capture phase: F10 is the menu bar's before the page or GTK's own binding sees it.
    GtkEventController* keys = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    g_signal_connect(keys, "key-pressed", G_CALLBACK(on_window_key), walk);
    gtk_widget_add_controller(GTK_WIDGET(window), keys);
}

}  // namespace slatewise::gtk4

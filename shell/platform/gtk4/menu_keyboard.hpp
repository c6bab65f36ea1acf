#pragma once
// Keyboard walks of the menu bar the way GTK 3 menus take them: F10 opens the
// first menu with no item chosen yet, Left and Right move to the neighbouring
// menu, Up and Down move between the items (round the ends), Enter activates,
// Escape or F10 closes the menu, and the page gets the keyboard back once no
// menu is open. Kept apart because it works round GTK 4.8's popover menu bar:
// it puts the focus on a menu's first item as the menu opens, so the first Down
// skips an item, and Down leaves a menu of one item for its scrolled window.
#include <gtk/gtk.h>

namespace slatewise::gtk4 {

// `bar` is a popover menu bar with its menus built, `page` the widget that had
// the keyboard before a menu opened; both belong to `window`.
void add_menu_keyboard(GtkWindow* window, GtkWidget* bar, GtkWidget* page);

}  // namespace slatewise::gtk4

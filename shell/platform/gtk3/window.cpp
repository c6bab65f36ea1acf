/*
 * Turns a window entry into a configured GTK 3 top-level window. The settings are applied in one
 * pass while the window is still hidden, so it first appears in its final state. Size limits are
 * gathered into one geometry record and handed over together. The caller adds the content and
 * shows the window.
 */
#include "platform/gtk3/window.hpp"

namespace slatewise::gtk3 {

GtkWindow* build_window(const WindowConfig& config, GdkPixbuf* icon) {
    GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window, config.title.c_str());
    gtk_window_set_default_size(window, static_cast<int>(config.width), static_cast<int>(config.height));
    gtk_window_set_resizable(window, config.resizable);
    gtk_window_set_decorated(window, config.decorations);
    gtk_window_set_deletable(window, config.closable);
    gtk_window_set_position(window, config.center ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
    gtk_window_set_keep_above(window, config.always_on_top);
    gtk_window_set_keep_below(window, config.always_below);
    gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar);
    gtk_window_set_accept_focus(window, config.focusable);
    gtk_window_set_focus_on_map(window, config.focus);
    if (config.visible_on_all_workspaces) gtk_window_stick(window);
    // A null icon leaves the window with GTK's default.
    if (icon) gtk_window_set_icon(window, icon);

    GdkGeometry geometry{};
    int hints = 0;
    // One limit alone is enough to set the hint; 0 fills in for the other and asks for no minimum.
    if (config.min_width || config.min_height) {
        geometry.min_width = static_cast<int>(config.min_width.value_or(0));
        geometry.min_height = static_cast<int>(config.min_height.value_or(0));
        hints |= GDK_HINT_MIN_SIZE;
    }
    if (config.max_width || config.max_height) {
        // A missing maximum becomes G_MAXSHORT, in effect no limit: a max_width of 800 alone gives
        // 800 by 32767.
        geometry.max_width = static_cast<int>(config.max_width.value_or(G_MAXSHORT));
        geometry.max_height = static_cast<int>(config.max_height.value_or(G_MAXSHORT));
        hints |= GDK_HINT_MAX_SIZE;
    }
    if (hints) gtk_window_set_geometry_hints(window, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
    // Both coordinates are needed; an entry with only one of them is not moved.
    if (config.x && config.y) gtk_window_move(window, static_cast<int>(*config.x), static_cast<int>(*config.y));
    if (config.maximized) gtk_window_maximize(window);
    if (config.fullscreen) gtk_window_fullscreen(window);

    return window;
}

}  // namespace slatewise::gtk3

#pragma once
#include <gtk/gtk.h>

#include "core/config.hpp"

namespace slatewise::gtk4 {

// A top-level window with the entry's settings and `icon`; empty, not yet
// shown. Placement, stacking, taskbar and workspace requests have no GTK 4
// call: GTK 4 leaves them to the window manager.
GtkWindow* build_window(const WindowConfig& config, GdkTexture* icon);

}  // namespace slatewise::gtk4

#pragma once
#include <gtk/gtk.h>

#include "core/config.hpp"

namespace slatewise::gtk3 {

// A top-level window with the entry's settings and `icon`; empty, not yet shown.
GtkWindow* build_window(const WindowConfig& config, GdkPixbuf* icon);

}  // namespace slatewise::gtk3

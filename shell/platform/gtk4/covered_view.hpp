#pragma once
#include "platform/linux/webkit_gtk.hpp"

namespace slatewise::gtk4 {

// Unmaps `view` while other windows cover all of `window`, and maps it again when any of it shows:
// WebKitGTK 6.0 hides a page only when its window is minimised, so a covered dashboard kept
// painting its moving notice. Unmapped, the page is hidden (`document.hidden`) and paints nothing.
// GTK 4 reports no covering, so on X11 the shell reads the windows' stacking order; elsewhere the
// view stays mapped.
void hide_view_while_covered(GtkWindow* window, WebKitWebView* view);

}  // namespace slatewise::gtk4

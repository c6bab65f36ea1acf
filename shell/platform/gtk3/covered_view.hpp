#pragma once
#include "platform/linux/webkit_gtk.hpp"

namespace slatewise::gtk3 {

// Unmaps `view` while other windows cover all of `window`, and maps it again when any of it shows:
// WebKitGTK 4.1 hides a page only when its window is minimised, so a covered dashboard kept
// painting its moving notice. Unmapped, the page is hidden (`document.hidden`) and paints nothing.
void hide_view_while_covered(GtkWindow* window, WebKitWebView* view);

}  // namespace slatewise::gtk3

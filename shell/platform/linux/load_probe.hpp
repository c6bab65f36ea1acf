#pragma once
#include "platform/linux/webkit_gtk.hpp"

namespace slatewise::linux_desktop {

// Benchmark builds print when the first page has loaded; the program itself
// links the version that does nothing.
void attach_load_probe(WebKitWebView* view);

}  // namespace slatewise::linux_desktop

#pragma once
#include <webkit2/webkit2.h>

namespace slatewise::gtk3 {

// Benchmark builds print when the first page has loaded; the program itself
// links the version that does nothing.
void attach_load_probe(WebKitWebView* view);

}  // namespace slatewise::gtk3

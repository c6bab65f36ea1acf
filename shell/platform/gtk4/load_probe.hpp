#pragma once
#include <webkit/webkit.h>

namespace slatewise::gtk4 {

// Benchmark builds print when the first page has loaded; the program itself
// links the version that does nothing.
void attach_load_probe(WebKitWebView* view);

}  // namespace slatewise::gtk4

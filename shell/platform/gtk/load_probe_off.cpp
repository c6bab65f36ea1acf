/*
 * Supplies attach_load_probe as a no-op that ignores its web view.
 */
#include "load_probe.hpp"

namespace slatewise::gtk {
void attach_load_probe(WebKitWebView*) {}
}

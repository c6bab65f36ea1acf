/*
 * Supplies an attach_load_probe that connects nothing to the view it gets.
 */
#include "platform/gtk3/load_probe.hpp"

namespace slatewise::gtk3 {
void attach_load_probe(WebKitWebView*) {}
}  // namespace slatewise::gtk3

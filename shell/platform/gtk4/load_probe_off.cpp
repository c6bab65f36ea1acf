/*
 * Supplies an attach_load_probe that connects nothing to the view it gets.
 */
#include "platform/gtk4/load_probe.hpp"

namespace slatewise::gtk4 {
void attach_load_probe(WebKitWebView*) {}
}  // namespace slatewise::gtk4

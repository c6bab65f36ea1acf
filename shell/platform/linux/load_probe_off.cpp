/*
 * Connects no signal handler, so loading a page prints nothing.
 */
#include "platform/linux/load_probe.hpp"

namespace slatewise::linux_desktop {
void attach_load_probe(WebKitWebView*) {}
}  // namespace slatewise::linux_desktop

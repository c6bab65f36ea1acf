/*
 * Ignores its arguments, so the web context keeps its automation setting.
 */
#include "platform/linux/automation.hpp"

namespace slatewise::linux_desktop {
void enable_automation(WebKitWebContext*, const AppContext&, gpointer) {}
}  // namespace slatewise::linux_desktop

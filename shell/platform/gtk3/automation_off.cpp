/*
 * Supplies an enable_automation that leaves the shell and its web context untouched.
 */
#include "platform/gtk3/automation.hpp"

namespace slatewise::gtk3 {
void enable_automation(Shell&) {}
}  // namespace slatewise::gtk3

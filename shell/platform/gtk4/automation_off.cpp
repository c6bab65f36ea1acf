/*
 * Supplies an enable_automation that leaves the shell and its web context untouched.
 */
#include "platform/gtk4/automation.hpp"

namespace slatewise::gtk4 {
void enable_automation(Shell&) {}
}  // namespace slatewise::gtk4

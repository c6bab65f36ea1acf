/*
 * Supplies enable_automation with an empty body, so calling it does nothing.
 */
#include "automation.hpp"

namespace slatewise::gtk {
void enable_automation(Shell&) {}
}

#include "automation.hpp"

namespace slatewise::gtk3 {
void enable_automation(Shell&) {}
}

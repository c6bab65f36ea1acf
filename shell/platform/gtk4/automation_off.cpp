#include "automation.hpp"

namespace slatewise::gtk4 {
void enable_automation(Shell&) {}
}

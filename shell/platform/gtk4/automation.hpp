#pragma once
#include "platform/gtk4/shell_state.hpp"

namespace slatewise::gtk4 {

// Test builds (SLATEWISE_AUTOMATION) let WebKitWebDriver drive the shell; the
// shipped build links the version that does nothing.
void enable_automation(Shell& shell);

}  // namespace slatewise::gtk4

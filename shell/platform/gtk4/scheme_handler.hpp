#pragma once
#include "platform/gtk4/shell_state.hpp"

namespace slatewise::gtk4 {

// Serves the local origin from the page store, once per web context.
void register_local_scheme(Shell& shell);

}  // namespace slatewise::gtk4

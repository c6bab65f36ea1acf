#pragma once
#include "platform/gtk3/shell_state.hpp"

namespace slatewise::gtk3 {

// Serves the local origin from the page store, once per web context.
void register_local_scheme(Shell& shell);

}  // namespace slatewise::gtk3

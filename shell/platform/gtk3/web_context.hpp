#pragma once
#include "platform/gtk3/shell_state.hpp"

namespace slatewise::gtk3 {

// The web context of every web view: persistent storage in the per-user data
// and cache folders named after the application's identifier.
WebKitWebContext* create_web_context(const Shell& shell);

}  // namespace slatewise::gtk3

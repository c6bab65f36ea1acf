#pragma once
#include "platform/gtk4/shell_state.hpp"

namespace slatewise::gtk4 {

// The web context of every web view.
WebKitWebContext* create_web_context();

// Website data of every web view: persistent storage in the per-user data and
// cache folders named after the application's identifier.
WebKitNetworkSession* create_network_session(const Shell& shell);

}  // namespace slatewise::gtk4

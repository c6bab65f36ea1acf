#pragma once
#include "platform/gtk4/shell_state.hpp"

namespace slatewise::gtk4 {

// Builds the entry's web view (on `session`'s website data) and window, shows
// it and opens its start address.
ShellWindow& open_window(Shell& shell, const WindowConfig& config, WebKitNetworkSession* session,
                         bool controlled_by_automation);

}  // namespace slatewise::gtk4

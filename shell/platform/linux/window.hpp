#pragma once
#include "platform/linux/shell_state.hpp"

namespace slatewise::linux_desktop {

// Builds the entry's web view and window, shows it and opens `address`. The
// last window to go ends the event loop.
ShellWindow& open_window(Shell& shell, const WindowConfig& config, const std::string& address,
                         bool controlled_by_automation);

}  // namespace slatewise::linux_desktop

#pragma once
#include <optional>
#include <string>

#include "platform/gtk3/shell_state.hpp"

namespace slatewise::gtk3 {

// A top-level window for the entry, holding `view`; not yet shown.
GtkWidget* build_window(Shell& shell, const WindowConfig& config, WebKitWebView* view);

// Builds the entry's web view and window, shows it and opens its start
// address.
ShellWindow& open_window(Shell& shell, const WindowConfig& config, bool controlled_by_automation);

}  // namespace slatewise::gtk3

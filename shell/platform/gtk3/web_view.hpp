#pragma once
#include "platform/gtk3/shell_state.hpp"

namespace slatewise::gtk3 {

// A web view for a window entry: the local origin's scheme handler, settings
// from the entry, media playback without a gesture, and the scripts and style
// sheets every page gets before its own.
WebKitWebView* create_web_view(Shell& shell, const WindowConfig& config, bool controlled_by_automation);

}  // namespace slatewise::gtk3

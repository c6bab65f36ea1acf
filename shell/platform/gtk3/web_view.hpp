#pragma once
#include "platform/gtk3/shell_state.hpp"

namespace slatewise::gtk3 {

// The scripts and message handlers of a window's pages. Everything that must
// reach each page before its own scripts is added here.
WebKitUserContentManager* setup_content_manager(bool controlled_by_automation);

// A web view for a window entry: the local origin's scheme handler, settings
// from the entry, media playback without a gesture.
WebKitWebView* create_web_view(Shell& shell, const WindowConfig& config, bool controlled_by_automation);

}  // namespace slatewise::gtk3

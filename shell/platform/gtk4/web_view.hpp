#pragma once
#include "platform/gtk4/shell_state.hpp"

namespace slatewise::gtk4 {

// A web view for a window entry, on `session`'s website data: the local
// origin's scheme handler, settings from the entry, media playback without a
// gesture, and the scripts and style sheets every page gets before its own.
WebKitWebView* create_web_view(Shell& shell, const WindowConfig& config, WebKitNetworkSession* session,
                               bool controlled_by_automation);

}  // namespace slatewise::gtk4

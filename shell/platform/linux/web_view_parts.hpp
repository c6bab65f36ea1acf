#pragma once
// What every web view of the shell is built from, alike on both backends.
#include "core/config.hpp"
#include "platform/linux/gobject_ptr.hpp"
#include "platform/linux/webkit_gtk.hpp"

namespace slatewise::linux_desktop {

// Settings from the window entry, with media playback without a gesture.
GObjectPtr<WebKitSettings> web_settings(const WindowConfig& config);

// Lets pages start sounds outside a gesture.
GObjectPtr<WebKitWebsitePolicies> autoplay_policies();

// The scripts and style sheets every page gets before its own. Pages of a
// driven view get no test page script.
GObjectPtr<WebKitUserContentManager> page_content(bool controlled_by_automation);

}  // namespace slatewise::linux_desktop

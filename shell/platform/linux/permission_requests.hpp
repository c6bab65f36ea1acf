#pragma once
#include "platform/linux/webkit_gtk.hpp"

namespace slatewise::linux_desktop {

// Answers every permission request of `view`'s pages at once, without a
// prompt: the microphone as core/permissions/capture_policy.hpp says, every
// other request refused. Call before the first load.
void decide_permission_requests(WebKitWebView* view);

// The request does not say which frame asks: frame_capture.js refuses capture
// in every sub-frame of the pages `manager` serves, before their own scripts.
void refuse_capture_in_frames(WebKitUserContentManager* manager);

}  // namespace slatewise::linux_desktop

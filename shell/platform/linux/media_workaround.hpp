#pragma once
#include "platform/linux/webkit_gtk.hpp"

namespace slatewise::linux_desktop {

// Lets pages play sounds from the local origin, and keeps media from loading
// before it is played (see media_source.js).
void add_media_workaround(WebKitUserContentManager* manager);

}  // namespace slatewise::linux_desktop

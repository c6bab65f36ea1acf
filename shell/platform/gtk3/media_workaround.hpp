#pragma once
#include <webkit2/webkit2.h>

namespace slatewise::gtk3 {

// Lets pages play sounds from the local origin, and keeps media from loading
// before it is played (see media_source.js).
void add_media_workaround(WebKitUserContentManager* manager);

}  // namespace slatewise::gtk3

#pragma once
#include <webkit/webkit.h>

namespace slatewise::gtk4 {

// Lets pages play sounds from the local origin, and keeps media from loading
// before it is played (see media_source.js).
void add_media_workaround(WebKitUserContentManager* manager);

}  // namespace slatewise::gtk4

#pragma once
// The web view the GTK 4 backend builds: WebKit's own, whose picture reaches GTK in tiles so that
// GTK draws again only what a frame changed (tiled_view.cpp has why).
#include <webkit/webkit.h>

namespace slatewise::gtk4 {

GType tiled_web_view_type();

}  // namespace slatewise::gtk4

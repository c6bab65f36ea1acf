#include "platform/linux/web_engine.hpp"

namespace slatewise::linux_desktop {

// GTK 3 draws only the strip a frame changed: WebKit's own view as it is.
GType web_view_type() { return WEBKIT_TYPE_WEB_VIEW; }

}  // namespace slatewise::linux_desktop

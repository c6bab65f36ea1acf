/*
 * Makes the tiled view the type the shared Linux code gets.
 */
#include "platform/gtk4/tiled_view.hpp"
#include "platform/linux/web_engine.hpp"

namespace slatewise::linux_desktop {

GType web_view_type() { return gtk4::tiled_web_view_type(); }

}  // namespace slatewise::linux_desktop

#pragma once
#include "core/context.hpp"
#include "platform/linux/webkit_gtk.hpp"

namespace slatewise::linux_desktop {

// Serves the local origin from the page store of `context`, which must outlive
// `web_context`. Only the first call for a web context registers the scheme.
void register_local_scheme(WebKitWebContext* web_context, const AppContext& context);

}  // namespace slatewise::linux_desktop

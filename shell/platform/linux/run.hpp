#pragma once
// The run skeleton both GTK backends share: start-up, the event loop, quit on
// the system's signals and on the last window's close, and the windows of the
// configuration. Each backend's run_app hands it its Toolkit.
#include <optional>
#include <string>

#include "core/app_shell.hpp"
#include "platform/linux/toolkit.hpp"

namespace slatewise::linux_desktop {

std::optional<std::string> run(Toolkit& toolkit, AppBuilder builder, AppContext context);

}  // namespace slatewise::linux_desktop

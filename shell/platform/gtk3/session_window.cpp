// The WebDriver session's window (test builds), marked for X11 tools.
#include "platform/linux/automation.hpp"

namespace slatewise::linux_desktop {

void mark_session_window(GtkWindow* window) { gtk_window_set_role(window, "webdriver-session"); }

}  // namespace slatewise::linux_desktop

/*
 * Supplies no command, so addresses go to the desktop's browser.
 */
#include "platform/linux/test_browser.hpp"

namespace slatewise::linux_desktop {

const char* test_browser_command() { return nullptr; }

}  // namespace slatewise::linux_desktop

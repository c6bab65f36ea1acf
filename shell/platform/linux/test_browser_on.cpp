/*
 * Reads the browser command from the environment; null when unset.
 */
#include <cstdlib>

#include "platform/linux/test_browser.hpp"

namespace slatewise::linux_desktop {

const char* test_browser_command() { return std::getenv("SLATEWISE_TEST_BROWSER"); }

}  // namespace slatewise::linux_desktop

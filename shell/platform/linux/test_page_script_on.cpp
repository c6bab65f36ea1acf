/*
 * Reads the script text itself from the environment; null when unset.
 */
#include <cstdlib>

#include "platform/linux/test_page_script.hpp"

namespace slatewise::linux_desktop {

const char* test_page_script() { return std::getenv("SLATEWISE_TEST_PAGE_SCRIPT"); }

}  // namespace slatewise::linux_desktop

/*
 * Reads the print path from the environment; null when unset.
 */
#include <cstdlib>

#include "platform/linux/print_target.hpp"

namespace slatewise::linux_desktop {

const char* test_print_file() { return std::getenv("SLATEWISE_TEST_PRINT_PDF"); }

}  // namespace slatewise::linux_desktop

/*
 * Looks up the test print file's path in the environment on each call; null when the variable is
 * unset.
 */
#include <cstdlib>

#include "platform/gtk4/print_target.hpp"

namespace slatewise::gtk4 {

const char* test_print_file() { return std::getenv("SLATEWISE_TEST_PRINT_PDF"); }

}  // namespace slatewise::gtk4

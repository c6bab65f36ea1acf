/*
 * Takes the test print file from the environment, null when unset.
 */
#include <cstdlib>

#include "platform/gtk3/print_target.hpp"

namespace slatewise::gtk3 {

const char* test_print_file() { return std::getenv("SLATEWISE_TEST_PRINT_PDF"); }

}  // namespace slatewise::gtk3

/*
 * Reports by a null pointer that there is no test print file.
 */
#include "platform/gtk3/print_target.hpp"

namespace slatewise::gtk3 {

const char* test_print_file() { return nullptr; }

}  // namespace slatewise::gtk3

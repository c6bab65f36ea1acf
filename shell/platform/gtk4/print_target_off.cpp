/*
 * Reports no test print file, whatever the environment holds.
 */
#include "platform/gtk4/print_target.hpp"

namespace slatewise::gtk4 {

const char* test_print_file() { return nullptr; }

}  // namespace slatewise::gtk4

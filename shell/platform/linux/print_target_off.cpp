/*
 * Supplies the null print path, so no test file is named.
 */
#include "platform/linux/print_target.hpp"

namespace slatewise::linux_desktop {

const char* test_print_file() { return nullptr; }

}  // namespace slatewise::linux_desktop

/*
 * Supplies a null script, so there is none to add.
 */
#include "platform/linux/test_page_script.hpp"

namespace slatewise::linux_desktop {

const char* test_page_script() { return nullptr; }

}  // namespace slatewise::linux_desktop

/*
 * Supplies a test_print_file that names no file: it returns null.
 */
#include "print_target.hpp"

namespace slatewise::gtk {

const char* test_print_file() { return nullptr; }

}  // namespace slatewise::gtk

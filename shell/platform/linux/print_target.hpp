#pragma once

namespace slatewise::linux_desktop {

// Test builds (SLATEWISE_AUTOMATION) print straight to the PDF file named by
// SLATEWISE_TEST_PRINT_PDF instead of opening the dialog, so tests can read
// what was printed. The shipped build links the version that returns null.
const char* test_print_file();

}  // namespace slatewise::linux_desktop

#pragma once

namespace slatewise::linux_desktop {

// Test builds (SLATEWISE_AUTOMATION) run the command line in
// SLATEWISE_TEST_BROWSER, with the address as its last argument, in place of
// the desktop's browser. The shipped build links the version that returns null.
const char* test_browser_command();

}  // namespace slatewise::linux_desktop

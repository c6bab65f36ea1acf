#pragma once

namespace slatewise::linux_desktop {

// Test builds (SLATEWISE_AUTOMATION) add the script in SLATEWISE_TEST_PAGE_SCRIPT
// to every page of the program's own windows, so a test can act in a page of
// a run that no driver controls (storage across restarts, where a driven
// window has throw-away storage). The shipped build links the version that
// returns null.
const char* test_page_script();

}  // namespace slatewise::linux_desktop

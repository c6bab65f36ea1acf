#pragma once
// Opening an address in the desktop's default browser, for sign-ins that
// must not happen inside the app's web view.
#include <string>

#include "core/result.hpp"

namespace slatewise::linux_desktop {

// Only addresses `may_open_in_browser` accepts; the rest are refused with a
// message. Test builds hand the address to the command named by
// SLATEWISE_TEST_BROWSER instead (test_browser.hpp).
Result<void> open_in_browser(const std::string& address);

}  // namespace slatewise::linux_desktop

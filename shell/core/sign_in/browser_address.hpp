#pragma once
// Which addresses a page may have the shell open in the system browser.
#include <string_view>

namespace slatewise {

// An https address, or an http one on this computer's loopback (127.0.0.1,
// [::1], localhost) without user information. Anything else, and any address
// a browser would read differently from us (a backslash, a control
// character), is refused.
bool may_open_in_browser(std::string_view address);

}  // namespace slatewise

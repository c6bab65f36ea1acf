#pragma once
// The secret that ties a loopback redirect to the sign-in that asked for it.
#include <string>

namespace slatewise {

// 32 bytes of the system's randomness as 64 lower-case hex digits. Throws
// std::system_error when the random source fails.
std::string make_redirect_state();

}  // namespace slatewise

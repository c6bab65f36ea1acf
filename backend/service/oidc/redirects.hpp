#pragma once
// Where a sign-in may send the browser back to. By default only the loopback addresses a native
// app listens on, on any port (RFC 8252 7.3); an administrator may add address prefixes.
#include <string>
#include <string_view>
#include <vector>

#include "service/http/types.hpp"

namespace slatewise::backend {

inline constexpr std::size_t kMaxRedirectBytes = 2048;

// `allowed`: the administrator's prefixes, each an http(s) address with at least a "/" path.
bool redirect_allowed(std::string_view address, const std::vector<std::string>& allowed);

// A prefix an administrator may list: empty when fine, else the problem.
std::string redirect_prefix_problem(std::string_view prefix);

// `address` with `params` appended to its query; its own parameters stay.
std::string with_query(std::string address, const Pairs& params);

}  // namespace slatewise::backend

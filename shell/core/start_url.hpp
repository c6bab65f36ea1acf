#pragma once
// The address a window's web view opens first.
#include <string>
#include <string_view>

#include "core/config.hpp"

namespace slatewise {

// A page path is joined to the origin: "index.html" gives the bare origin
// (empty path), any other name "origin/name". An absolute address stays as it is.
std::string start_url(const WindowAddress& address, std::string_view origin);

}  // namespace slatewise

#pragma once
// The application's own origin: custom scheme, host "localhost", no port.
#include <string_view>

namespace slatewise {

inline constexpr std::string_view kLocalScheme = "slatewise";
inline constexpr std::string_view kLocalHost = "localhost";
// Origin text: scheme "://" host; the Access-Control-Allow-Origin of every answer.
inline constexpr std::string_view kLocalOrigin = "slatewise://localhost";

}  // namespace slatewise

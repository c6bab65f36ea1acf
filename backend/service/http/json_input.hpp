#pragma once
// Parses JSON from a request. Nesting is capped: the database parses the same text again, and
// very deep nesting would exhaust its stack and fail as a server error instead of a bad request.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace slatewise::backend {

inline constexpr int kMaxJsonDepth = 256;

// Empty with `error` set when the text is not JSON, nests too deeply or holds numbers out of range.
std::optional<nlohmann::json> parse_json_input(std::string_view text, std::string& error);

}  // namespace slatewise::backend

#pragma once
// Comparing secrets and reading credentials from requests: one rule for each, used everywhere.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace slatewise::backend {

// Equal contents, in a time that does not depend on where they differ.
bool constant_time_equal(std::string_view a, std::string_view b);

// The token of an `Authorization: Bearer <token>` header ("bearer" in any letter case);
// nothing when the header holds another scheme or no token.
std::optional<std::string_view> bearer_token(std::string_view authorization);

// The session an access token belongs to (its `session_id` claim), or empty.
std::string session_id_claim(const nlohmann::json& claims);

}  // namespace slatewise::backend

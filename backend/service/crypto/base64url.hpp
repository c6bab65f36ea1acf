#pragma once
// Base64url without padding, as used in JSON Web Tokens.
#include <optional>
#include <string>
#include <string_view>

namespace slatewise::backend {

std::string base64url_encode(std::string_view bytes);
// Empty optional for any character outside the alphabet, padding, or an impossible length.
std::optional<std::string> base64url_decode(std::string_view text);

}  // namespace slatewise::backend

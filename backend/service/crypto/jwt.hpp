#pragma once
// HS256 JSON Web Tokens: the access tokens of the local auth service.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace slatewise::backend {

std::string sign_jwt(const nlohmann::json& claims, std::string_view secret);

enum class JwtStatus { valid, malformed, unsupported_algorithm, bad_signature, expired, wrong_audience };

struct JwtCheck {
    JwtStatus status = JwtStatus::malformed;
    nlohmann::json claims;  // set only when valid
};

// Accepts only HS256 with a good signature, an `exp` after `now` and the given audience.
JwtCheck verify_jwt(std::string_view token, std::string_view secret, std::int64_t now, std::string_view audience);

// A short English reason, for error answers.
std::string_view describe(JwtStatus status);

// Three dot-separated base64url parts: tells a JWT from an opaque key.
bool looks_like_jwt(std::string_view token);

}  // namespace slatewise::backend

/*
 * Signs claims as compact HS256 tokens and checks such tokens against a secret, a time and an
 * audience. verify_jwt works from the outside in: shape and encoding, algorithm, signature, then
 * expiry and audience. It stops at the first failure, and the claims are handed over only with the
 * status valid.
 */
#include "service/crypto/jwt.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "service/crypto/base64url.hpp"
#include "service/crypto/secrets.hpp"

namespace slatewise::backend {
namespace {

// The SHA-256 digest is 32 raw bytes that may include zeros, so the string is built with an
// explicit length.
std::string hmac_sha256(std::string_view key, std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
         data.size(), digest, &length);
    return std::string(reinterpret_cast<char*>(digest), length);
}

// aud may be one string or an array; array items that are not strings are skipped.
bool audience_matches(const nlohmann::json& aud, std::string_view expected) {
    if (aud.is_string()) return aud.get<std::string>() == expected;
    if (aud.is_array()) {
        for (const auto& item : aud)
            if (item.is_string() && item.get<std::string>() == expected) return true;
    }
    return false;
}

}  // namespace

std::string sign_jwt(const nlohmann::json& claims, std::string_view secret) {
    std::string signing_input =
        base64url_encode(R"({"alg":"HS256","typ":"JWT"})") + "." + base64url_encode(claims.dump());
    return signing_input + "." + base64url_encode(hmac_sha256(secret, signing_input));
}

// Requires exactly two dots; the parts between them may still be empty or undecodable.
bool looks_like_jwt(std::string_view token) {
    auto first = token.find('.');
    if (first == std::string_view::npos) return false;
    auto second = token.find('.', first + 1);
    return second != std::string_view::npos && token.find('.', second + 1) == std::string_view::npos;
}

JwtCheck verify_jwt(std::string_view token, std::string_view secret, std::int64_t now, std::string_view audience) {
    JwtCheck check;
    if (!looks_like_jwt(token)) return check;
    auto first = token.find('.');
    auto second = token.find('.', first + 1);
    auto header_text = base64url_decode(token.substr(0, first));
    auto payload_text = base64url_decode(token.substr(first + 1, second - first - 1));
    auto signature = base64url_decode(token.substr(second + 1));
    if (!header_text || !payload_text || !signature) return check;

    // With exceptions turned off, bad JSON gives a discarded value, which fails is_object().
    auto header = nlohmann::json::parse(*header_text, nullptr, false);
    if (!header.is_object() || !header.contains("alg") || !header["alg"].is_string()) return check;
    // The algorithm is fixed here, never taken from the token: "none" and the rest are refused.
    if (header["alg"].get<std::string>() != "HS256") {
        check.status = JwtStatus::unsupported_algorithm;
        return check;
    }
    // The signature covers the encoded text as received, so nothing is serialised again: for
    // "aa.bb.cc" the input is "aa.bb".
    std::string expected = hmac_sha256(secret, token.substr(0, second));
    if (!constant_time_equal(*signature, expected)) {
        check.status = JwtStatus::bad_signature;
        return check;
    }
    // The payload is parsed only after the signature has matched.
    auto claims = nlohmann::json::parse(*payload_text, nullptr, false);
    if (!claims.is_object()) return check;
    if (!claims.contains("exp") || !claims["exp"].is_number()) return check;  // a token must expire
    // A token is expired from the very second of exp: exp 1000 fails at now 1000 and passes at
    // 999.
    if (claims["exp"].get<double>() <= static_cast<double>(now)) {
        check.status = JwtStatus::expired;
        return check;
    }
    if (!claims.contains("aud") || !audience_matches(claims["aud"], audience)) {
        check.status = JwtStatus::wrong_audience;
        return check;
    }
    check.status = JwtStatus::valid;
    check.claims = std::move(claims);
    return check;
}

std::string_view describe(JwtStatus status) {
    switch (status) {
        case JwtStatus::valid:
            return "JWT is valid";
        case JwtStatus::malformed:
            return "JWT is malformed";
        case JwtStatus::unsupported_algorithm:
            return "JWT uses an unsupported algorithm (only HS256 is accepted)";
        case JwtStatus::bad_signature:
            return "JWT signature does not match";
        case JwtStatus::expired:
            return "JWT expired";
        case JwtStatus::wrong_audience:
            return "JWT audience is not accepted";
    }
    // Reached only by a value outside the enumerators above.
    return "JWT is malformed";
}

}  // namespace slatewise::backend

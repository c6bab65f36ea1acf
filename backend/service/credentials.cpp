/*
 * Compares secrets and picks credentials out of authorization headers and token claims.
 */
#include "service/credentials.hpp"

#include <openssl/crypto.h>

#include "service/http_types.hpp"

namespace slatewise::backend {

// A length difference ends the comparison early; with equal lengths CRYPTO_memcmp reads both in
// full.
bool constant_time_equal(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::optional<std::string_view> bearer_token(std::string_view authorization) {
    constexpr std::string_view scheme = "bearer ";
    if (authorization.size() <= scheme.size()) return std::nullopt;
    if (!equals_ignoring_case(authorization.substr(0, scheme.size()), scheme)) return std::nullopt;
    // The view points into the caller's header text, which must outlive it.
    return authorization.substr(scheme.size());
}

std::string session_id_claim(const nlohmann::json& claims) {
    auto it = claims.find("session_id");
    return it != claims.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace slatewise::backend

#pragma once
// Checks a provider's ID token before anything in it is trusted: the signature with a named
// algorithm (RS256 or ES256; `none` and every other one refused) and a key of the provider's set,
// then issuer, audience, expiry with a small clock skew, and the flow's nonce.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "service/result.hpp"

namespace slatewise::backend {

struct IdTokenExpectations {
    std::string issuer;
    std::string client_id;
    std::string nonce;
    std::int64_t now = 0;
    std::int64_t skew_seconds = 60;
};

struct IdTokenRefusal {
    std::string reason;        // for the log
    bool unknown_key = false;  // no key of the set has the token's key id: the set may be newer
};

// The token's claims once every check passed. `keys` is the provider's JWK set.
Result<nlohmann::json, IdTokenRefusal> verify_id_token(std::string_view token, const nlohmann::json& keys,
                                                       const IdTokenExpectations& expected);

}  // namespace slatewise::backend

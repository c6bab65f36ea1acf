#pragma once
// Who is calling: one step that the router runs before either API. It reads the bearer once and
// verifies an access token once; the gateway has checked the publishable key before. Whether the token's session still
// exists is asked of the database by the API, inside the request's own transaction.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "service/crypto/jwt.hpp"
#include "service/http/types.hpp"
#include "service/result.hpp"

namespace slatewise::backend {

// What vouched for the caller: nothing, the publishable key as bearer, or an access token.
enum class Credential { none, publishable_key, access_token };

struct Caller {
    Credential credential = Credential::none;
    std::string role = "anon";
    std::string claims = R"({"role":"anon"})";  // JSON text, as the database's access rules read it
    std::string user_id{};                      // `sub` of an access token
    std::string session_id{};                   // `session_id` of an access token

    bool anonymous() const { return credential != Credential::access_token; }
};

enum class CallerFault {
    not_bearer,     // an Authorization header of another scheme, or with no token
    not_a_token,    // a bearer that is neither the publishable key nor shaped like a JWT
    invalid_token,  // a JWT that fails verification (see `jwt`)
    not_accepted,   // a valid JWT whose role is not "authenticated" or whose subject is missing
    no_session,     // a valid JWT without a session_id claim
};

struct CallerError {
    CallerFault fault;
    JwtStatus jwt = JwtStatus::malformed;  // why an invalid token failed
};

using FoundCaller = Result<Caller, CallerError>;

struct CallerKeys {
    std::string_view publishable_key;
    std::string_view jwt_secret;
};

enum class KeyCheck { matches, missing, wrong };

// The apikey header, else the apikey query parameter, against the publishable key.
KeyCheck check_key(const HttpRequest& request, std::string_view publishable_key);

// The bearer: no Authorization header, or the publishable key as bearer, is anonymous; anything else must be one of our
// valid access tokens with a session.
FoundCaller find_caller(const HttpRequest& request, const CallerKeys& keys, std::int64_t now);

// The token of an `Authorization: Bearer <token>` header ("bearer" in any letter case);
// nothing when the header holds another scheme or no token.
std::optional<std::string_view> bearer_token(std::string_view authorization);

}  // namespace slatewise::backend

/*
 * Works out who sent a request from its headers, keeping nothing between calls. check_key and
 * find_caller are separate entry points: one judges the apikey value, the other the Authorization
 * header. find_caller narrows step by step, so a JWT is verified only once the bearer has proved
 * to be neither the publishable key nor misshapen. A refusal comes back as a value that names the
 * step which failed.
 */
#include "service/identity/caller.hpp"

#include "service/crypto/secrets.hpp"

namespace slatewise::backend {
namespace {

// An absent claim and one that is not a string both read as empty, so the caller needs a single
// test.
std::string string_claim(const nlohmann::json& claims, const char* name) {
    auto it = claims.find(name);
    return it != claims.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

KeyCheck check_key(const HttpRequest& request, std::string_view publishable_key) {
    std::optional<std::string_view> key;
    if (request.has_header("apikey")) {
        key = request.header("apikey");
    } else {
        // A repeated parameter counts by its last value; a header, even a wrong one, keeps the
        // query from being read.
        for (const auto& [name, value] : request.query)
            if (name == "apikey") key = value;
    }
    if (!key) return KeyCheck::missing;
    return constant_time_equal(*key, publishable_key) ? KeyCheck::matches : KeyCheck::wrong;
}

std::optional<std::string_view> bearer_token(std::string_view authorization) {
    constexpr std::string_view scheme = "bearer ";
    // "Bearer " alone is seven characters and yields nothing.
    if (authorization.size() <= scheme.size()) return std::nullopt;
    if (!equals_ignoring_case(authorization.substr(0, scheme.size()), scheme)) return std::nullopt;
    return authorization.substr(scheme.size());
}

FoundCaller find_caller(const HttpRequest& request, const CallerKeys& keys, std::int64_t now) {
    std::string_view authorization = request.header("authorization");
    if (authorization.empty()) return Caller{};
    auto bearer = bearer_token(authorization);
    if (!bearer) return CallerError{CallerFault::not_bearer};
    if (constant_time_equal(*bearer, keys.publishable_key)) return Caller{.credential = Credential::publishable_key};
    if (!looks_like_jwt(*bearer)) return CallerError{CallerFault::not_a_token};
    JwtCheck check = verify_jwt(*bearer, keys.jwt_secret, now, "authenticated");
    if (check.status != JwtStatus::valid) return CallerError{CallerFault::invalid_token, check.status};
    // Only the signed-in role is ever taken from a token.
    std::string user = string_claim(check.claims, "sub");
    if (string_claim(check.claims, "role") != "authenticated" || user.empty())
        return CallerError{CallerFault::not_accepted};
    std::string session = string_claim(check.claims, "session_id");
    if (session.empty()) return CallerError{CallerFault::no_session};
    return Caller{Credential::access_token, "authenticated", check.claims.dump(), std::move(user), std::move(session)};
}

}  // namespace slatewise::backend

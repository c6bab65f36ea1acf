#pragma once
// `/auth/v1/...`: e-mail and password accounts with immediate confirmation, HS256 access tokens,
// opaque refresh tokens that are good once, and logout that ends the session.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "service/caller.hpp"
#include "service/database.hpp"
#include "service/http_types.hpp"
#include "service/rate_limit.hpp"

namespace slatewise::backend {

struct AuthSettings {
    std::string jwt_secret;
    std::string publishable_key;
    std::int64_t access_token_seconds = 3600;
    std::string issuer;
    std::int64_t session_seconds = 7 * 24 * 3600;
    unsigned password_attempts = 10;         // failed, per account, per kAttemptWindow
    unsigned client_password_attempts = 50;  // failed, per client address, per kAttemptWindow
    unsigned signups_per_hour = 10;          // per client address
};

inline constexpr std::chrono::seconds kAttemptWindow{300};
// A refresh token used again this soon after its first use is taken for a concurrent refresh by
// the same client and only refused; used again later, it is a stolen copy and its session ends.
inline constexpr std::chrono::seconds kRefreshReuseGrace{10};
// The JSON of a sign-up's metadata, at most: every access token carries it.
inline constexpr std::size_t kMaxMetadataBytes = 4096;

class AuthApi {
public:
    explicit AuthApi(AuthSettings settings)
        : settings_(std::move(settings)),
          account_failures_(settings_.password_attempts, kAttemptWindow),
          client_failures_(settings_.client_password_attempts, kAttemptWindow),
          signups_(settings_.signups_per_hour, std::chrono::hours(1)) {}

    // `route` is what follows /auth/v1/ in the path.
    HttpResponse handle(const HttpRequest& request, std::string_view route, Connection& db) const;

    // Who a table request runs as: the publishable key or no bearer is anonymous; otherwise the
    // bearer must be one of our valid access tokens. On refusal, the error answer.
    std::variant<Caller, HttpResponse> caller_for(const HttpRequest& request) const;

private:
    HttpResponse sign_up(const HttpRequest& request, Connection& db) const;
    // The school's rule on who may sign up (the "before user created" hook in the database).
    std::optional<HttpResponse> sign_up_hook_refusal(const std::string& email, const nlohmann::json& metadata,
                                                     Connection& db) const;
    HttpResponse token(const HttpRequest& request, Connection& db) const;
    HttpResponse password_grant(const nlohmann::json& body, const std::string& client, Connection& db) const;
    HttpResponse refresh_grant(const nlohmann::json& body, Connection& db) const;
    HttpResponse user(const HttpRequest& request, Connection& db) const;
    HttpResponse logout(const HttpRequest& request, Connection& db) const;
    // Verified claims of the bearer access token, or the refusal.
    std::variant<nlohmann::json, HttpResponse> bearer_claims(const HttpRequest& request) const;
    HttpResponse session_response(const nlohmann::json& user, const std::string& session_id,
                                  const std::string& refresh_token) const;

    AuthSettings settings_;
    mutable RateLimit account_failures_;
    mutable RateLimit client_failures_;
    mutable RateLimit signups_;
};

// The refusal a sign-up hook's answer holds: none for {}, its status and message for an error.
std::optional<HttpResponse> hook_answer_refusal(std::string_view answer);

// Whether a route of the auth API exists: an answer (404 or 405) when it does not.
std::optional<HttpResponse> auth_route_refusal(std::string_view method, std::string_view route);

// Shape checks of sign-up input, shared with create-admin.
bool valid_email(std::string_view email);
// A domain as sign-up lists hold it: lower-case labels of letters, digits and hyphens, dot-separated.
bool valid_domain(std::string_view domain);
std::string normalise_email(std::string_view email);
// Empty when acceptable, else the message to show.
std::string password_problem(std::string_view password);

}  // namespace slatewise::backend

#pragma once
// `/auth/v1/...`: e-mail and password accounts with immediate confirmation, HS256 access tokens,
// opaque refresh tokens that are good once, and logout that ends the session. Every step answers
// an AuthAnswer; auth_answer gives a refusal its status and body.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/auth/errors.hpp"
#include "service/auth/rate_limit.hpp"
#include "service/db/connection.hpp"
#include "service/http/types.hpp"
#include "service/identity/caller.hpp"
#include "service/oidc/directory.hpp"

namespace slatewise::backend {

struct AuthSettings {
    std::string jwt_secret;
    std::int64_t access_token_seconds = 3600;
    std::string issuer;
    std::int64_t session_seconds = 7 * 24 * 3600;
    unsigned password_attempts = 10;         // failed, per account, per kAttemptWindow
    unsigned client_password_attempts = 50;  // failed, per client address, per kAttemptWindow
    unsigned signups_per_hour = 10;          // per client address
    // A refresh token used again this soon after its first use is taken for a concurrent refresh
    // by the same client and only refused; used again later, it is a stolen copy and its session ends.
    std::int64_t refresh_reuse_grace_seconds = 10;
    // Sign-in through a school's provider: where browsers reach this service (for the provider's
    // redirect_uri), the redirect prefixes allowed besides loopback, and the CA file to trust.
    std::string public_url;
    std::vector<std::string> redirect_allow_list;
    std::string provider_ca_file;
};

inline constexpr std::chrono::seconds kAttemptWindow{300};
// The JSON of a sign-up's metadata, at most: every access token carries it.
inline constexpr std::size_t kMaxMetadataBytes = 4096;

class AuthApi {
public:
    explicit AuthApi(AuthSettings settings)
        : settings_(std::move(settings)),
          account_failures_(settings_.password_attempts, kAttemptWindow),
          client_failures_(settings_.client_password_attempts, kAttemptWindow),
          signups_(settings_.signups_per_hour, std::chrono::hours(1)) {}

    // Before the body: a route that does not exist, or a method it does not take.
    std::optional<HttpResponse> screen(const HttpRequest& head, std::string_view route) const;

    // `route` is what follows /auth/v1/ in the path; `caller` is who the router found calling
    // (only /user and /logout need one).
    HttpResponse handle(const HttpRequest& request, std::string_view route, const FoundCaller& caller,
                        Connection& db) const;

private:
    AuthAnswer sign_up(const HttpRequest& request, Connection& db) const;
    // The school's rule on who may sign up (the "before user created" hook in the database).
    std::optional<AuthError> sign_up_hook_refusal(const std::string& email, const nlohmann::json& metadata,
                                                  Connection& db) const;
    AuthAnswer token(const HttpRequest& request, Connection& db) const;
    AuthAnswer password_grant(const nlohmann::json& body, const std::string& client, Connection& db) const;
    // A new session of the account, as a sign-in answers it.
    AuthAnswer open_session(const std::string& user_id, Connection& db) const;
    // Sign-in through a school's provider (external_sign_in.cpp).
    HttpResponse external_settings(Connection& db) const;
    HttpResponse authorize(const HttpRequest& request, Connection& db) const;
    HttpResponse callback(const HttpRequest& request, Connection& db) const;
    AuthAnswer pkce_grant(const nlohmann::json& body, Connection& db) const;
    AuthAnswer refresh_grant(const nlohmann::json& body, Connection& db) const;
    AuthAnswer user(const Caller& caller, Connection& db) const;
    AuthAnswer logout(const HttpRequest& request, const Caller& caller, Connection& db) const;
    HttpResponse session_response(const nlohmann::json& user, const std::string& session_id,
                                  const std::string& refresh_token) const;

    AuthSettings settings_;
    mutable RateLimit account_failures_;
    mutable RateLimit client_failures_;
    mutable RateLimit signups_;
    std::unique_ptr<ProviderDirectory> providers_ =
        std::make_unique<ProviderDirectory>(HttpsClient(settings_.provider_ca_file));
};

// The refusal a sign-up hook's answer holds: none for {}, its status and message for an error.
std::optional<AuthError> hook_answer_refusal(std::string_view answer);

// Whether a route of the auth API exists: the refusal (404 or 405) when it does not. Decided
// from the head alone, before any body is read.
std::optional<AuthError> auth_route_refusal(std::string_view method, std::string_view route);

}  // namespace slatewise::backend

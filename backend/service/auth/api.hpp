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
#include "service/config/settings.hpp"
#include "service/db/statements.hpp"
#include "service/http/types.hpp"
#include "service/identity/caller.hpp"
#include "service/oidc/directory.hpp"

namespace slatewise::backend {

inline constexpr std::chrono::seconds kAttemptWindow{300};
// The JSON of a sign-up's metadata, at most: every access token carries it.
inline constexpr std::size_t kMaxMetadataBytes = 4096;

class AuthApi {
public:
    // Access tokens are signed with `jwt_secret` and name `issuer`.
    AuthApi(const AuthSettings& settings, std::string jwt_secret, std::string issuer)
        : settings_(settings),
          jwt_secret_(std::move(jwt_secret)),
          issuer_(std::move(issuer)),
          account_failures_("sign-in account", settings_.password_attempts, kAttemptWindow),
          client_failures_("sign-in client", settings_.client_password_attempts, kAttemptWindow),
          signups_("sign-up client", settings_.signups_per_hour, std::chrono::hours(1)) {}

    // Before the body: a route that does not exist, or a method it does not take.
    std::optional<HttpResponse> screen(const HttpRequest& head, std::string_view route) const;

    // Whether the request hashes or checks a password (sign-up, sign-in with a password): it then
    // runs off the database workers and borrows a connection for each statement.
    static bool hashes_password(const HttpRequest& request, std::string_view route);

    // `route` is what follows /auth/v1/ in the path; `caller` is who the router found calling
    // (only /user and /logout need one).
    HttpResponse handle(const HttpRequest& request, std::string_view route, const FoundCaller& caller,
                        Statements& db) const;

private:
    AuthAnswer sign_up(const HttpRequest& request, Statements& db) const;
    // The school's rule on who may sign up (the "before user created" hook in the database).
    std::optional<AuthError> sign_up_hook_refusal(const std::string& email, const nlohmann::json& metadata,
                                                  Statements& db) const;
    AuthAnswer token(const HttpRequest& request, Statements& db) const;
    AuthAnswer password_grant(const nlohmann::json& body, const std::string& client, Statements& db) const;
    // A new session of the account, as a sign-in answers it.
    AuthAnswer open_session(const std::string& user_id, Statements& db) const;
    // Sign-in through a school's provider (external_sign_in.cpp).
    HttpResponse external_settings(Statements& db) const;
    HttpResponse authorize(const HttpRequest& request, Statements& db) const;
    HttpResponse callback(const HttpRequest& request, Statements& db) const;
    AuthAnswer pkce_grant(const nlohmann::json& body, Statements& db) const;
    AuthAnswer refresh_grant(const nlohmann::json& body, Statements& db) const;
    AuthAnswer user(const Caller& caller, Statements& db) const;
    AuthAnswer logout(const HttpRequest& request, const Caller& caller, Statements& db) const;
    // The answer to a sign-in, from the row (session id, user JSON) that opened the session.
    HttpResponse session_response(const QueryResult& session, const std::string& refresh_token) const;

    AuthSettings settings_;
    std::string jwt_secret_;
    std::string issuer_;
    RateLimit account_failures_;
    RateLimit client_failures_;
    RateLimit signups_;
    std::unique_ptr<ProviderDirectory> providers_ =
        std::make_unique<ProviderDirectory>(HttpsClient(settings_.provider_ca_file));
};

// The refusal a sign-up hook's answer holds: none for {}, its status and message for an error.
std::optional<AuthError> hook_answer_refusal(std::string_view answer);

// Whether a route of the auth API exists: the refusal (404 or 405) when it does not. Decided
// from the head alone, before any body is read.
std::optional<AuthError> auth_route_refusal(std::string_view method, std::string_view route);

}  // namespace slatewise::backend

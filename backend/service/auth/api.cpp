#include "service/auth/api.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <chrono>

#include "service/auth/accounts.hpp"
#include "service/auth/passwords.hpp"
#include "service/crypto/base64url.hpp"
#include "service/crypto/jwt.hpp"
#include "service/http/json_input.hpp"
#include "service/identity/client.hpp"

namespace slatewise::backend {
namespace {

// The user object as the client library reads it, built by the database from an auth.users row `u`.
constexpr std::string_view kUserJson = R"sql(json_build_object(
    'id', u.id, 'aud', 'authenticated', 'role', 'authenticated', 'email', u.email,
    'email_confirmed_at', u.email_confirmed_at, 'phone', '', 'confirmed_at', u.email_confirmed_at,
    'last_sign_in_at', u.last_sign_in_at, 'app_metadata', u.raw_app_meta_data,
    'user_metadata', u.raw_user_meta_data, 'identities', '[]'::json,
    'created_at', u.created_at, 'updated_at', u.updated_at)::text)sql";

std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string random_token() {
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no randomness for a refresh token");
    return base64url_encode(std::string_view(reinterpret_cast<char*>(bytes), sizeof bytes));
}

// Refresh tokens are stored as digests: a copy of the table holds no usable token.
std::string token_digest(std::string_view token) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(token.data(), token.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text = "\\x";
    for (unsigned int i = 0; i < length; ++i) {
        text.push_back(kHex[digest[i] >> 4]);
        text.push_back(kHex[digest[i] & 15]);
    }
    return text;
}

Result<nlohmann::json, AuthError> json_body(const HttpRequest& request) {
    std::string error;
    auto body = parse_json_input(request.body, error);
    if (!body) return AuthError{400, "bad_json", "Could not parse request body as JSON: " + error};
    if (!body->is_object())
        return AuthError{400, "bad_json", "Could not parse request body as JSON: a JSON object is expected"};
    return std::move(*body);
}

std::string string_field(const nlohmann::json& body, const char* name) {
    auto it = body.find(name);
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

AuthError database_failure(const QueryResult& result) {
    if (result.sqlstate() == "57014") return {503, "request_timeout", "The request took too long; try again shortly"};
    return {500, "unexpected_failure", "Database error: " + result.message()};
}

AuthError too_many(std::int64_t wait_seconds, std::string_view what) {
    AuthError error{429, "over_request_rate_limit",
                    "Too many " + std::string(what) + "; try again in " + std::to_string(wait_seconds) + " seconds"};
    error.retry_after = wait_seconds;
    return error;
}

// The longest address an account can have (RFC 5321's path limit, as sign-up checks it).
constexpr std::size_t kMaxEmailBytes = 254;

bool holds_nul(const nlohmann::json& value) {
    if (value.is_string()) return value.get_ref<const std::string&>().find('\0') != std::string::npos;
    if (value.is_object()) {
        for (const auto& [key, item] : value.items())
            if (key.find('\0') != std::string::npos || holds_nul(item)) return true;
    } else if (value.is_array()) {
        for (const auto& item : value)
            if (holds_nul(item)) return true;
    }
    return false;
}

}  // namespace

std::optional<AuthError> auth_route_refusal(std::string_view method, std::string_view route) {
    static constexpr std::pair<std::string_view, std::string_view> kRoutes[] = {
        {"signup", "POST"}, {"token", "POST"},   {"user", "GET"},      {"logout", "POST"},
        {"health", "GET"},  {"settings", "GET"}, {"authorize", "GET"}, {"callback", "GET"}};
    bool known = false;
    for (const auto& [name, allowed] : kRoutes) {
        if (name != route) continue;
        if (allowed == method) return std::nullopt;
        known = true;
    }
    if (known)
        return AuthError{405, "method_not_allowed",
                         "Method " + std::string(method) + " is not allowed on /auth/v1/" + std::string(route)};
    return AuthError{404, "not_found", "No auth endpoint at /auth/v1/" + std::string(route)};
}

std::optional<HttpResponse> AuthApi::screen(const HttpRequest& head, std::string_view route) const {
    if (auto refusal = auth_route_refusal(head.method, route)) return auth_answer(*refusal);
    return std::nullopt;
}

HttpResponse AuthApi::handle(const HttpRequest& request, std::string_view route, const FoundCaller& caller,
                             Connection& db) const {
    if (auto refusal = auth_route_refusal(request.method, route)) return auth_answer(*refusal);
    if (route == "signup") return auth_answer(sign_up(request, db));
    if (route == "token") return auth_answer(token(request, db));
    // The sign-in page asks this to tell "no network" from "no session" before anyone signs in.
    if (route == "health") return json_response(200, {{"status", "ok"}});
    if (route == "settings") return external_settings(db);
    if (route == "authorize") return authorize(request, db);
    if (route == "callback") return callback(request, db);
    auto signed_in_caller = signed_in(caller);
    if (!signed_in_caller.ok()) return auth_answer(signed_in_caller.error());
    if (route == "user") return auth_answer(user(signed_in_caller.value(), db));
    return auth_answer(logout(request, signed_in_caller.value(), db));
}

HttpResponse AuthApi::session_response(const nlohmann::json& user, const std::string& session_id,
                                       const std::string& refresh_token) const {
    std::int64_t issued = now_seconds();
    std::int64_t expires = issued + settings_.access_token_seconds;
    nlohmann::json claims = {
        {"aud", "authenticated"},
        {"exp", expires},
        {"iat", issued},
        {"iss", settings_.issuer},
        {"sub", user["id"]},
        {"email", user["email"]},
        {"phone", ""},
        {"app_metadata", user["app_metadata"]},
        {"user_metadata", user["user_metadata"]},
        {"role", "authenticated"},
        {"aal", "aal1"},
        {"amr", nlohmann::json::array({{{"method", "password"}, {"timestamp", issued}}})},
        {"session_id", session_id},
    };
    return json_response(200, {{"access_token", sign_jwt(claims, settings_.jwt_secret)},
                               {"token_type", "bearer"},
                               {"expires_in", settings_.access_token_seconds},
                               {"expires_at", expires},
                               {"refresh_token", refresh_token},
                               {"user", user}});
}

AuthAnswer AuthApi::sign_up(const HttpRequest& request, Connection& db) const {
    auto parsed = json_body(request);
    if (!parsed.ok()) return parsed.error();
    const auto& body = parsed.value();
    std::string email = normalise_email(string_field(body, "email"));
    std::string password = string_field(body, "password");
    if (email.empty()) return AuthError{400, "validation_failed", "To sign up, please provide your email"};
    if (!valid_email(email))
        return AuthError{400, "validation_failed", "Unable to validate email address: invalid format"};
    if (std::string problem = password_problem(password); !problem.empty()) {
        AuthError weak{422, "weak_password", problem};
        weak.weak_password = {"length"};
        return weak;
    }
    nlohmann::json metadata = nlohmann::json::object();
    if (auto it = body.find("data"); it != body.end() && !it->is_null()) {
        if (!it->is_object()) return AuthError{400, "validation_failed", "The sign-up data must be a JSON object"};
        metadata = *it;
    }
    // The database stores no NUL in text, and every later token carries the metadata.
    if (holds_nul(metadata))
        return AuthError{400, "validation_failed", "The sign-up data cannot contain a NUL character"};
    if (metadata.dump().size() > kMaxMetadataBytes)
        return AuthError{400, "validation_failed",
                         "The sign-up data must be at most " + std::to_string(kMaxMetadataBytes) + " bytes of JSON"};
    const std::string client = client_identity(request.client);
    if (auto wait = signups_.refused(client)) return too_many(*wait, "sign-ups from this address");
    signups_.record(client);

    if (auto refusal = sign_up_hook_refusal(email, metadata, db)) return *refusal;

    std::string refresh = random_token();
    QueryResult result = db.exec(std::string(R"sql(
    with u as (
      insert into auth.users (email, encrypted_password, raw_user_meta_data, email_confirmed_at, last_sign_in_at)
      values ($1, $2, $3::jsonb, now(), now()) returning *),
    s as (insert into auth.sessions (user_id) select id from u returning id),
    t as (insert into auth.refresh_tokens (token_hash, session_id) select $4::bytea, id from s)
    select s.id, )sql") + std::string(kUserJson) +
                                     " from u, s",
                                 {email, hash_password(password), metadata.dump(), token_digest(refresh)});
    if (result.sqlstate() == "23505") return AuthError{422, "user_already_exists", "User already registered"};
    if (!result.ok()) return database_failure(result);
    return session_response(nlohmann::json::parse(result.value(0, 1)), result.value(0, 0), refresh);
}

std::optional<AuthError> AuthApi::sign_up_hook_refusal(const std::string& email, const nlohmann::json& metadata,
                                                       Connection& db) const {
    const nlohmann::json app_metadata = {{"provider", "email"}, {"providers", {"email"}}};
    nlohmann::json event = {
        {"metadata", {{"name", "before-user-created"}, {"ip_address", "127.0.0.1"}}},
        {"user",
         {{"aud", "authenticated"},
          {"role", "authenticated"},
          {"email", email},
          {"phone", ""},
          {"raw_user_meta_data", metadata},
          {"raw_app_meta_data", app_metadata},
          {"user_metadata", metadata},
          {"app_metadata", app_metadata},
          {"is_anonymous", false}}},
    };
    // Run as the hook role, with exactly the rights the hosted auth service gives it.
    auto results = db.transaction({
        {"select set_config('role', 'supabase_auth_admin', true)", {}},
        {"select public.before_user_created($1::jsonb)::text",
         {event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)}},
    });
    for (const QueryResult& result : results)
        if (!result.ok()) return database_failure(result);
    return hook_answer_refusal(results[1].value(0, 0));
}

std::optional<AuthError> hook_answer_refusal(std::string_view answer) {
    const AuthError invalid{500, "unexpected_failure", "The sign-up hook answered neither {} nor an error"};
    auto parsed = nlohmann::json::parse(answer, nullptr, false);
    if (!parsed.is_object()) return invalid;
    auto error = parsed.find("error");
    if (error == parsed.end() || error->is_null()) return std::nullopt;
    if (!error->is_object()) return invalid;
    int status = 400;
    if (auto code = error->find("http_code"); code != error->end() && code->is_number_integer()) {
        auto value = code->get<std::int64_t>();
        if (value >= 400 && value <= 599) status = static_cast<int>(value);
    }
    auto message = error->find("message");
    std::string text =
        message != error->end() && message->is_string() ? message->get<std::string>() : "Sign-up refused";
    return AuthError{status, "signup_refused", text};
}

AuthAnswer AuthApi::token(const HttpRequest& request, Connection& db) const {
    std::string grant;
    for (const auto& [key, value] : request.query)
        if (key == "grant_type") grant = value;
    auto parsed = json_body(request);
    if (!parsed.ok()) return parsed.error();
    const auto& body = parsed.value();
    if (grant == "password") return password_grant(body, client_identity(request.client), db);
    if (grant == "refresh_token") return refresh_grant(body, db);
    if (grant == "pkce") return pkce_grant(body, db);
    return AuthError{400, "unsupported_grant_type", "Unsupported grant type: use password, refresh_token or pkce"};
}

AuthAnswer AuthApi::password_grant(const nlohmann::json& body, const std::string& client, Connection& db) const {
    std::string email = normalise_email(string_field(body, "email"));
    std::string password = string_field(body, "password");
    // Guessing is slowed per account and per client; once either is used up even the right
    // password waits, so that a guess cannot be confirmed early.
    if (auto wait = client_failures_.refused(client)) return too_many(*wait, "failed sign-ins from this address");
    // No account has a longer address: it is refused before it could become a key of the count.
    const bool possible = email.size() <= kMaxEmailBytes;
    if (auto wait = possible ? account_failures_.refused(email) : std::nullopt)
        return too_many(*wait, "failed sign-ins to this account");
    const auto refused = [&] {
        if (possible) account_failures_.record(email);
        client_failures_.record(client);
        return AuthError{400, "invalid_credentials", "Invalid login credentials"};
    };
    if (!possible) return refused();
    // bcrypt reads only 72 bytes: a longer password can never be one that sign-up accepted, and
    // must not pass on its first 72 bytes.
    if (email.empty() || !password_problem(password).empty()) return refused();

    QueryResult found = db.exec("select id, encrypted_password from auth.users where lower(email) = $1", {email});
    if (!found.ok()) return database_failure(found);
    if (found.rows() == 0) {
        verify_password_decoy(password);
        return refused();
    }
    if (!verify_password(password, found.value(0, 1))) return refused();

    std::string refresh = random_token();
    QueryResult result = db.exec(std::string(R"sql(
    with u as (update auth.users set last_sign_in_at = now() where id = $1 returning *),
    s as (insert into auth.sessions (user_id) select id from u returning id),
    t as (insert into auth.refresh_tokens (token_hash, session_id) select $2::bytea, id from s)
    select s.id, )sql") + std::string(kUserJson) +
                                     " from u, s",
                                 {found.value(0, 0), token_digest(refresh)});
    if (!result.ok()) return database_failure(result);
    if (result.rows() == 0) return refused();  // deleted meanwhile
    return session_response(nlohmann::json::parse(result.value(0, 1)), result.value(0, 0), refresh);
}

AuthAnswer AuthApi::open_session(const std::string& user_id, Connection& db) const {
    std::string refresh = random_token();
    QueryResult result = db.exec(std::string(R"sql(
    with u as (update auth.users set last_sign_in_at = now() where id = $1::uuid returning *),
    s as (insert into auth.sessions (user_id) select id from u returning id),
    t as (insert into auth.refresh_tokens (token_hash, session_id) select $2::bytea, id from s)
    select s.id, )sql") + std::string(kUserJson) +
                                     " from u, s",
                                 {user_id, token_digest(refresh)});
    if (!result.ok()) return database_failure(result);
    if (result.rows() == 0) return AuthError{400, "user_not_found", "User not found"};  // deleted meanwhile
    return session_response(nlohmann::json::parse(result.value(0, 1)), result.value(0, 0), refresh);
}

AuthAnswer AuthApi::refresh_grant(const nlohmann::json& body, Connection& db) const {
    std::string presented = string_field(body, "refresh_token");
    if (presented.empty())
        return AuthError{400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found"};
    std::string digest = token_digest(presented);
    std::string refresh = random_token();
    // Marking the token used and issuing its successor is one statement: of two concurrent
    // refreshes with the same token, exactly one wins. A session past its lifetime issues none.
    QueryResult result = db.exec(std::string(R"sql(
    with used as (
      update auth.refresh_tokens set revoked = true, revoked_at = now()
      where token_hash = $1::bytea and not revoked returning session_id),
    s as (select s.id, s.user_id from auth.sessions s join used on used.session_id = s.id
          where s.created_at > now() - make_interval(secs => $3::bigint)),
    t as (insert into auth.refresh_tokens (token_hash, session_id) select $2::bytea, id from s)
    select s.id, )sql") + std::string(kUserJson) +
                                     " from s join auth.users u on u.id = s.user_id",
                                 {digest, token_digest(refresh), std::to_string(settings_.session_seconds)});
    if (!result.ok()) return database_failure(result);
    if (result.rows() == 0) {
        // Used before, and not just now by a concurrent refresh: someone else holds a copy, so
        // the whole session ends, for the copy's holder as for the owner.
        // A session past its lifetime ends too.
        QueryResult reused = db.exec(
            R"sql(
      with t as (select r.session_id, coalesce(r.revoked_at < now() - make_interval(secs => $2::bigint), false) as stolen,
                        s.created_at <= now() - make_interval(secs => $3::bigint) as expired
                 from auth.refresh_tokens r join auth.sessions s on s.id = r.session_id
                 where r.token_hash = $1::bytea and r.revoked),
      ended as (delete from auth.sessions s using t where s.id = t.session_id and (t.stolen or t.expired))
      select expired from t)sql",
            {digest, std::to_string(settings_.refresh_reuse_grace_seconds), std::to_string(settings_.session_seconds)});
        if (!reused.ok()) return database_failure(reused);
        if (reused.rows() > 0 && reused.value(0, 0) == "t")
            return AuthError{400, "session_expired", "Invalid Refresh Token: Session Expired"};
        if (reused.rows() > 0)
            return AuthError{400, "refresh_token_already_used", "Invalid Refresh Token: Already Used"};
        return AuthError{400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found"};
    }
    return session_response(nlohmann::json::parse(result.value(0, 1)), result.value(0, 0), refresh);
}

AuthAnswer AuthApi::user(const Caller& caller, Connection& db) const {
    // The session must still exist: after logout the token no longer names a signed-in account.
    QueryResult result = db.exec(std::string("select ") + std::string(kUserJson) +
                                     " from auth.users u join auth.sessions s on s.user_id = u.id"
                                     " where u.id::text = $1 and s.id::text = $2",
                                 {caller.user_id, caller.session_id});
    if (!result.ok()) return database_failure(result);
    if (result.rows() == 0)
        return AuthError{403, "session_not_found", "Session from session_id claim in JWT does not exist"};
    return json_text_response(200, result.value(0, 0));
}

AuthAnswer AuthApi::logout(const HttpRequest& request, const Caller& caller, Connection& db) const {
    std::string scope = "global";
    for (const auto& [key, value] : request.query)
        if (key == "scope") scope = value;
    std::string condition;
    if (scope == "global")
        condition = "user_id::text = $1";
    else if (scope == "local")
        condition = "user_id::text = $1 and id::text = $2";
    else if (scope == "others")
        condition = "user_id::text = $1 and id::text <> $2";
    else
        return AuthError{400, "validation_failed", "scope must be global, local or others"};
    std::vector<Param> params = {caller.user_id};
    if (scope != "global") params.push_back(caller.session_id);
    // Deleting a session deletes its refresh tokens with it.
    QueryResult result = db.exec("delete from auth.sessions where " + condition, params);
    if (!result.ok()) return database_failure(result);
    return empty_response(204);
}

}  // namespace slatewise::backend

/*
 * Answers the account routes by turning a request into database statements and their result into a
 * session or a refusal. A step returns either a response or an AuthError, which auth_answer makes
 * into HTTP. Sign-up, password sign-in, refresh and code exchange all end in session_response,
 * which signs the access token. A new refresh token goes to the client in plain form, while the
 * statements receive its digest. Attempt limits are asked before any password is hashed or
 * compared, so the order of the steps matters.
 */
#include "service/auth/api.hpp"

#include <algorithm>
#include <chrono>
#include <iterator>

#include "service/auth/accounts.hpp"
#include "service/auth/passwords.hpp"
#include "service/auth/queries.hpp"
#include "service/crypto/jwt.hpp"
#include "service/crypto/random.hpp"
#include "service/http/json_input.hpp"
#include "service/identity/client.hpp"

namespace slatewise::backend {
namespace {

// Wall-clock time, because iat and exp are Unix seconds that other programs compare with their own
// clocks. The fraction is dropped: 1000.9 becomes 1000.
std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string new_refresh_token() { return random_token("a refresh token"); }

// Refresh tokens are stored as digests, in bytea's hex form: a copy of the table holds no usable token.
std::string token_digest(std::string_view token) {
    // Each byte gives two digits, high half first: 0xAF becomes "af". The 32 bytes of a SHA-256
    // make 66 characters with the prefix. The form must stay stable, since refresh_grant finds a
    // session by the digest of the token presented.
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text = "\\x";
    for (unsigned char byte : sha256(token)) {
        text.push_back(kHex[byte >> 4]);
        text.push_back(kHex[byte & 15]);
    }
    return text;
}

Result<nlohmann::json, AuthError> json_body(const HttpRequest& request) {
    std::string error;
    auto body = parse_json_input(request.body, error);
    if (!body) return AuthError{"bad_json", "Could not parse request body as JSON: " + error};
    if (!body->is_object())
        return AuthError{"bad_json", "Could not parse request body as JSON: a JSON object is expected"};
    return std::move(*body);
}

// A missing field and one of another type both read as empty, so {"password": 123} is handled like
// no password and callers need only test for empty.
std::string string_field(const nlohmann::json& body, const char* name) {
    auto it = body.find(name);
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

AuthError database_failure(const QueryResult& result) {
    // 57014 is PostgreSQL's query_canceled. It has a code of its own, which becomes a 503 inviting
    // a retry, where other database failures become a 500.
    if (result.sqlstate() == "57014") return {"request_timeout", "The request took too long; try again shortly"};
    return {"unexpected_failure", "Database error: " + result.message()};
}

AuthError too_many(std::int64_t wait_seconds, std::string_view what) {
    AuthError error{"over_request_rate_limit",
                    "Too many " + std::string(what) + "; try again in " + std::to_string(wait_seconds) + " seconds"};
    // auth_answer copies this into the Retry-After header, so it has to be the same number of
    // seconds as the message names.
    error.retry_after = wait_seconds;
    return error;
}

// The longest address an account can have (RFC 5321's path limit, as sign-up checks it).
constexpr std::size_t kMaxEmailBytes = 254;

// Walks the parsed value and not its JSON text, because dump() writes a NUL as an escape and a
// search of that text for the byte would find nothing. Object keys are checked like values, at
// each depth; numbers, booleans and null hold no text.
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
    // Remembers that the route exists under another method: POST on health matches the name but
    // not GET and ends as method_not_allowed, while an unlisted name ends as not_found. The loop
    // goes on after a mismatch, so a route may be listed once per method.
    bool known = false;
    for (const auto& [name, allowed] : kRoutes) {
        if (name != route) continue;
        if (allowed == method) return std::nullopt;
        known = true;
    }
    if (known)
        return AuthError{"method_not_allowed",
                         "Method " + std::string(method) + " is not allowed on /auth/v1/" + std::string(route)};
    return AuthError{"not_found", "No auth endpoint at /auth/v1/" + std::string(route)};
}

namespace {

std::string grant_type(const HttpRequest& request) {
    std::string grant;
    // The last of several grant_type values wins. hashes_password and token both read the grant
    // through here, so they cannot disagree about a request.
    for (const auto& [key, value] : request.query)
        if (key == "grant_type") grant = value;
    return grant;
}

}  // namespace

bool AuthApi::hashes_password(const HttpRequest& request, std::string_view route) {
    return route == "signup" || (route == "token" && grant_type(request) == "password");
}

std::optional<HttpResponse> AuthApi::screen(const HttpRequest& head, std::string_view route) const {
    if (auto refusal = auth_route_refusal(head.method, route)) return auth_answer(*refusal);
    return std::nullopt;
}

HttpResponse AuthApi::handle(const HttpRequest& request, std::string_view route, const FoundCaller& caller,
                             Statements& db) const {
    // Checked here too, so handle does not depend on screen having run. The dispatch below needs
    // it: a route that matches no comparison is taken for logout, so a new entry in the route
    // table also needs its own branch here.
    if (auto refusal = auth_route_refusal(request.method, route)) return auth_answer(*refusal);
    if (route == "signup") return auth_answer(sign_up(request, db));
    if (route == "token") return auth_answer(token(request, db));
    // The sign-in page asks this to tell "no network" from "no session" before anyone signs in.
    if (route == "health") return json_response(200, {{"status", "ok"}});
    if (route == "settings") return external_settings(db);
    if (route == "authorize") return authorize(request, db);
    if (route == "callback") return callback(request, db);
    // The routes below need a signed-in caller. Those above must stay above, or signing in would
    // itself require a session.
    auto signed_in_caller = signed_in(caller);
    if (!signed_in_caller.ok()) return auth_answer(signed_in_caller.error());
    if (route == "user") return auth_answer(user(signed_in_caller.value(), db));
    return auth_answer(logout(request, signed_in_caller.value(), db));
}

HttpResponse AuthApi::session_response(const QueryResult& session, const std::string& refresh_token) const {
    const std::string session_id = session.value(0, 0);
    // parse throws on text that is not JSON, and operator[] on a const object does not check for a
    // missing key. The statements that open a session must therefore return a user with id, email,
    // app_metadata and user_metadata.
    const nlohmann::json user = nlohmann::json::parse(session.value(0, 1));
    std::int64_t issued = now_seconds();
    // One clock reading serves iat, exp and expires_at, so they agree: issued at 1000 with a
    // lifetime of 3600 seconds, the token has exp 4600, and the client is told expires_in 3600 and
    // expires_at 4600.
    std::int64_t expires = issued + settings_.access_token_seconds;
    // The claims are a snapshot: a later change to the account shows only in the next token
    // signed.
    nlohmann::json claims = {
        {"aud", "authenticated"},
        {"exp", expires},
        {"iat", issued},
        {"iss", issuer_},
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
    return json_response(200, {{"access_token", sign_jwt(claims, jwt_secret_)},
                               {"token_type", "bearer"},
                               {"expires_in", settings_.access_token_seconds},
                               {"expires_at", expires},
                               {"refresh_token", refresh_token},
                               {"user", user}});
}

// Runs from cheap to costly: field checks, the attempt limit, the hook in the database, and last
// the password hash and the insert. Input that fails the field checks is neither put to the limit
// nor shown to the hook.
AuthAnswer AuthApi::sign_up(const HttpRequest& request, Statements& db) const {
    auto parsed = json_body(request);
    if (!parsed.ok()) return parsed.error();
    const auto& body = parsed.value();
    // Normalised before it is checked and stored, just as password_grant does before its lookup;
    // if the two differed, an account could not be found again.
    std::string email = normalise_email(string_field(body, "email"));
    std::string password = string_field(body, "password");
    if (email.empty()) return AuthError{"validation_failed", "To sign up, please provide your email"};
    if (!valid_email(email)) return AuthError{"validation_failed", "Unable to validate email address: invalid format"};
    if (std::string problem = password_problem(password); !problem.empty()) {
        AuthError weak{"weak_password", problem};
        weak.weak_password = {"length"};
        return weak;
    }
    // Absent and null data both mean an empty object, so what follows can count on the metadata
    // being an object.
    nlohmann::json metadata = nlohmann::json::object();
    if (auto it = body.find("data"); it != body.end() && !it->is_null()) {
        if (!it->is_object()) return AuthError{"validation_failed", "The sign-up data must be a JSON object"};
        metadata = *it;
    }
    // The database stores no NUL in text, and every later token carries the metadata.
    if (holds_nul(metadata)) return AuthError{"validation_failed", "The sign-up data cannot contain a NUL character"};
    // Measures the compact form that dump() writes, so spacing in the client's JSON does not
    // count. Exactly 4096 bytes still pass.
    if (metadata.dump().size() > kMaxMetadataBytes)
        return AuthError{"validation_failed",
                         "The sign-up data must be at most " + std::to_string(kMaxMetadataBytes) + " bytes of JSON"};
    const std::string client = client_identity(request.client);
    if (auto wait = signups_.take(db, client)) return too_many(*wait, "sign-ups from this address");

    if (auto refusal = sign_up_hook_refusal(email, metadata, db)) return *refusal;

    std::string refresh = new_refresh_token();
    QueryResult result =
        db.run(auth_sql::create_account(email, hash_password(password), metadata.dump(), token_digest(refresh)));
    // 23505 is PostgreSQL's unique_violation. The insert itself reports the duplicate, so there is
    // no earlier lookup that a concurrent sign-up could make stale.
    if (result.sqlstate() == "23505") return AuthError{"user_already_exists", "User already registered"};
    if (!result.ok()) return database_failure(result);
    return session_response(result, refresh);
}

std::optional<AuthError> AuthApi::sign_up_hook_refusal(const std::string& email, const nlohmann::json& metadata,
                                                       Statements& db) const {
    const nlohmann::json app_metadata = {{"provider", "email"}, {"providers", {"email"}}};
    // Metadata appears under its raw and its plain name, so a hook may read either. The event is
    // dumped with the replace handler: bytes that are not valid UTF-8 become U+FFFD, where the
    // default handler would throw.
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
    auto results = db.transaction(
        auth_sql::call_sign_up_hook(event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
    for (const QueryResult& result : results)
        if (!result.ok()) return database_failure(result);
    // The hook's answer is read from the second result, so call_sign_up_hook must keep the hook
    // call in second place.
    return hook_answer_refusal(results[1].value(0, 0));
}

std::optional<AuthError> hook_answer_refusal(std::string_view answer) {
    const AuthError invalid{"unexpected_failure", "The sign-up hook answered neither {} nor an error"};
    // With exceptions off, text that is not JSON gives a discarded value, which is no object and
    // so is refused below. A hook that answers nonsense stops the sign-up.
    auto parsed = nlohmann::json::parse(answer, nullptr, false);
    if (!parsed.is_object()) return invalid;
    auto error = parsed.find("error");
    if (error == parsed.end() || error->is_null()) return std::nullopt;
    if (!error->is_object()) return invalid;
    int status = 400;
    if (auto code = error->find("http_code"); code != error->end() && code->is_number_integer()) {
        auto value = code->get<std::int64_t>();
        // A number outside 400 to 599 leaves the default: 403 is passed on, while 200 or 70000
        // becomes 400. The range is tested on 64 bits, before the cast to int could cut the value.
        if (value >= 400 && value <= 599) status = static_cast<int>(value);
    }
    auto message = error->find("message");
    std::string text =
        message != error->end() && message->is_string() ? message->get<std::string>() : "Sign-up refused";
    return AuthError{"signup_refused", text, status};
}

AuthAnswer AuthApi::token(const HttpRequest& request, Statements& db) const {
    const std::string grant = grant_type(request);
    // The body is parsed before the grant is judged, so a malformed body is reported as bad_json
    // even when the grant is unknown too.
    auto parsed = json_body(request);
    if (!parsed.ok()) return parsed.error();
    const auto& body = parsed.value();
    if (grant == "password") return password_grant(body, client_identity(request.client), db);
    if (grant == "refresh_token") return refresh_grant(body, db);
    if (grant == "pkce") return pkce_grant(body, db);
    return AuthError{"unsupported_grant_type", "Unsupported grant type: use password, refresh_token or pkce"};
}

// Asks both limits, then checks the input, looks up the account and compares the hash. Wrong
// credentials leave through the refused lambda, which counts them and gives one shared answer; a
// database failure leaves separately and does not count as a guess.
AuthAnswer AuthApi::password_grant(const nlohmann::json& body, const std::string& client, Statements& db) const {
    std::string email = normalise_email(string_field(body, "email"));
    std::string password = string_field(body, "password");
    // Guessing is slowed per account and per client; once either is used up even the right
    // password waits, so that a guess cannot be confirmed early.
    if (auto wait = client_failures_.refused(db, client)) return too_many(*wait, "failed sign-ins from this address");
    // No account has a longer address: it is refused before it could become a key of the count.
    const bool possible = email.size() <= kMaxEmailBytes;
    if (auto wait = possible ? account_failures_.refused(db, email) : std::nullopt)
        return too_many(*wait, "failed sign-ins to this account");
    const auto refused = [&] {
        // Only failures are recorded, so a correct sign-in uses up no attempt. An address too long
        // for an account counts against the client alone.
        if (possible) account_failures_.record(db, email);
        client_failures_.record(db, client);
        return AuthError{"invalid_credentials", "Invalid login credentials"};
    };
    if (!possible) return refused();
    // bcrypt reads only 72 bytes: a longer password can never be one that sign-up accepted, and
    // must not pass on its first 72 bytes.
    if (email.empty() || !password_problem(password).empty()) return refused();

    QueryResult found = db.run(auth_sql::find_password(email));
    if (!found.ok()) return database_failure(found);
    if (found.rows() == 0) {
        // The result is not used. The refusal is the same as for a wrong password, so its text
        // does not tell whether the account exists.
        verify_password_decoy(password);
        return refused();
    }
    // Column 0 is the account id and column 1 the stored hash; find_password must keep that order.
    if (!verify_password(password, found.value(0, 1))) return refused();

    AuthAnswer session = open_session(found.value(0, 0), db);
    // The lookup and the new session are separate statements, so the account can vanish between
    // them. The answer is then the one a wrong password gets.
    if (!session.ok() && session.error().code == "user_not_found") return refused();  // deleted meanwhile
    return session;
}

// Shared by the password and pkce grants, which must already have established who the user is:
// nothing here checks that.
AuthAnswer AuthApi::open_session(const std::string& user_id, Statements& db) const {
    std::string refresh = new_refresh_token();
    QueryResult result = db.run(auth_sql::open_session(user_id, token_digest(refresh)));
    if (!result.ok()) return database_failure(result);
    if (result.rows() == 0) return AuthError{"user_not_found", "User not found"};  // deleted meanwhile
    return session_response(result, refresh);
}

AuthAnswer AuthApi::refresh_grant(const nlohmann::json& body, Statements& db) const {
    std::string presented = string_field(body, "refresh_token");
    if (presented.empty())
        return AuthError{"refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found"};
    std::string digest = token_digest(presented);
    // Made before the statement runs, because the exchange of the old token for the new one is
    // that single statement and needs both digests.
    std::string refresh = new_refresh_token();
    // One statement: of two concurrent refreshes with the same token, exactly one wins.
    QueryResult result = db.run(auth_sql::refresh_session(digest, token_digest(refresh), settings_.session_seconds));
    if (!result.ok()) return database_failure(result);
    if (result.rows() == 0) {
        // Used before, and not just now by a concurrent refresh: someone else holds a copy, so
        // the whole session ends, for the copy's holder as for the owner.
        // A session past its lifetime ends too.
        QueryResult reused = db.run(
            auth_sql::end_reused_session(digest, settings_.refresh_reuse_grace_seconds, settings_.session_seconds));
        if (!reused.ok()) return database_failure(reused);
        // The second statement tells why the exchange found nothing: "t", PostgreSQL's text for
        // true, means the session expired, another value means the token was used before, and no
        // row means it is reported as not found.
        if (reused.rows() > 0 && reused.value(0, 0) == "t")
            return AuthError{"session_expired", "Invalid Refresh Token: Session Expired"};
        if (reused.rows() > 0) return AuthError{"refresh_token_already_used", "Invalid Refresh Token: Already Used"};
        return AuthError{"refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found"};
    }
    return session_response(result, refresh);
}

AuthAnswer AuthApi::user(const Caller& caller, Statements& db) const {
    // The session must still exist: after logout the token no longer names a signed-in account.
    QueryResult result = db.run(auth_sql::session_user(caller.user_id, caller.session_id));
    if (!result.ok()) return database_failure(result);
    if (result.rows() == 0)
        return AuthError{"session_not_found", "Session from session_id claim in JWT does not exist"};
    // The database supplies the JSON, which is passed on as text without being parsed here.
    return json_text_response(200, result.value(0, 0));
}

AuthAnswer AuthApi::logout(const HttpRequest& request, const Caller& caller, Statements& db) const {
    // No scope means global, and the last of several wins. A misspelt scope is refused before any
    // session ends; it does not fall back to global.
    std::string scope = "global";
    for (const auto& [key, value] : request.query)
        if (key == "scope") scope = value;
    static constexpr std::pair<std::string_view, auth_sql::LogoutScope> kScopes[] = {
        {"global", auth_sql::LogoutScope::global},
        {"local", auth_sql::LogoutScope::local},
        {"others", auth_sql::LogoutScope::others}};
    auto known =
        std::find_if(std::begin(kScopes), std::end(kScopes), [&](const auto& entry) { return entry.first == scope; });
    if (known == std::end(kScopes)) return AuthError{"validation_failed", "scope must be global, local or others"};
    QueryResult result = db.run(auth_sql::end_sessions(known->second, caller.user_id, caller.session_id));
    if (!result.ok()) return database_failure(result);
    return empty_response(204);
}

}  // namespace slatewise::backend

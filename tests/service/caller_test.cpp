// Finding who is calling, from the headers alone, and how each API answers when nobody valid is:
// tokens signed with the service's own secret but carrying claims it never issues are the cases
// only this level can make.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "service/auth/errors.hpp"
#include "service/crypto/jwt.hpp"
#include "service/identity/caller.hpp"
#include "service/rest/errors.hpp"

using namespace slatewise::backend;
using nlohmann::json;

namespace {

// Time is passed to find_caller as a value, so expiry does not depend on the clock of the machine
// running the tests.
constexpr std::int64_t kNow = 1'700'000'000;
constexpr const char* kKey = "sb_publishable_test";
constexpr const char* kSecret = "unit-test-secret-with-enough-length-000000000";
const CallerKeys kKeys{kKey, kSecret};

// Starts from a set of claims that is accepted and applies the changes to it. A null removes the
// claim, another value replaces or adds it: {"sub", nullptr} gives a token without a subject,
// {"sub", ""} one whose subject is empty. The default expiry is sixty seconds after kNow.
json claims(json changes = json::object()) {
    json base = {{"sub", "user-1"}, {"role", "authenticated"},  {"aud", "authenticated"}, {"exp", kNow + 60},
                 {"iat", kNow},     {"session_id", "session-1"}};
    for (auto& [name, value] : changes.items()) {
        if (value.is_null())
            base.erase(name);
        else
            base[name] = value;
    }
    return base;
}

// Passing another secret gives a well-formed token whose signature does not match, which separates
// a bad signature from a malformed token.
std::string bearer(const json& token_claims, const char* secret = kSecret) {
    return "Bearer " + sign_jwt(token_claims, secret);
}

// An absent optional leaves its header out altogether, while an empty string sends the header with
// no value. The cases below rely on this difference.
HttpRequest request(std::optional<std::string> key, std::optional<std::string> authorization, Pairs query = {}) {
    HttpRequest r;
    r.method = "GET";
    r.path = "/rest/v1/rosters";
    r.query = std::move(query);
    if (key) r.headers.emplace_back("apikey", *key);
    if (authorization) r.headers.emplace_back("authorization", *authorization);
    return r;
}

// The gateway's one check of the key, made before the body is read.
TEST(CheckKey, HeaderThenParameter) {
    // A header that is present decides, even when it is wrong; the query parameter counts only
    // without one. A valid bearer token does not stand in for the key.
    const std::pair<HttpRequest, KeyCheck> cases[] = {
        {request(std::nullopt, std::nullopt), KeyCheck::missing},
        {request(std::nullopt, bearer(claims())), KeyCheck::missing},
        {request("sb_publishable_other", std::nullopt), KeyCheck::wrong},
        {request(std::nullopt, std::nullopt, {{"apikey", kKey}}), KeyCheck::matches},
        {request("wrong", std::nullopt, {{"apikey", kKey}}), KeyCheck::wrong},  // the header wins
        {request(kKey, std::nullopt), KeyCheck::matches},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(check_key(cases[i].first, kKey), cases[i].second) << "case " << i;
}

// Walks from the form of the header to the content of the token. An empty Authorization counts as
// none, and a bearer equal to the publishable key leaves the caller anonymous.
TEST(FindCaller, EachHeaderCaseHasOneOutcome) {
    // The credential is compared only when a caller is found, and jwt only for invalid_token.
    // Refused cases name Credential::none merely to reach the jwt field after it.
    struct Case {
        const char* name;
        HttpRequest request;
        std::optional<CallerFault> fault;  // none: a caller is found
        Credential credential = Credential::none;
        JwtStatus jwt = JwtStatus::malformed;
    };
    // A bearer with no dots is not taken for a token, but "a.b.c" has the three parts, goes on to
    // verification and fails there as malformed. A good signature is not enough: the role must be
    // "authenticated", and the subject and the session must be strings, so the number 7 is refused
    // in either place. The subject must not be empty.
    const Case cases[] = {
        {"key alone", request(kKey, std::nullopt), std::nullopt},
        {"an empty Authorization", request(kKey, ""), std::nullopt},
        {"the key as bearer", request(kKey, std::string("Bearer ") + kKey), std::nullopt, Credential::publishable_key},
        {"another scheme", request(kKey, "Basic dXNlcjpwYXNz"), CallerFault::not_bearer},
        {"a bearer without a token", request(kKey, "Bearer "), CallerFault::not_bearer},
        {"an opaque bearer", request(kKey, "Bearer sb_secret_guess"), CallerFault::not_a_token},
        {"another secret", request(kKey, bearer(claims(), "not-the-secret")), CallerFault::invalid_token,
         Credential::none, JwtStatus::bad_signature},
        {"expired", request(kKey, bearer(claims({{"exp", kNow - 1}}))), CallerFault::invalid_token, Credential::none,
         JwtStatus::expired},
        {"another audience", request(kKey, bearer(claims({{"aud", "other"}}))), CallerFault::invalid_token,
         Credential::none, JwtStatus::wrong_audience},
        {"garbage between the dots", request(kKey, "Bearer a.b.c"), CallerFault::invalid_token, Credential::none,
         JwtStatus::malformed},
        {"the anon role", request(kKey, bearer(claims({{"role", "anon"}}))), CallerFault::not_accepted},
        {"the service role", request(kKey, bearer(claims({{"role", "service_role"}}))), CallerFault::not_accepted},
        {"no subject", request(kKey, bearer(claims({{"sub", nullptr}}))), CallerFault::not_accepted},
        {"an empty subject", request(kKey, bearer(claims({{"sub", ""}}))), CallerFault::not_accepted},
        {"a numeric subject", request(kKey, bearer(claims({{"sub", 7}}))), CallerFault::not_accepted},
        {"no session", request(kKey, bearer(claims({{"session_id", nullptr}}))), CallerFault::no_session},
        {"a numeric session", request(kKey, bearer(claims({{"session_id", 7}}))), CallerFault::no_session},
        {"a good session", request(kKey, bearer(claims())), std::nullopt, Credential::access_token},
        {"bearer in capitals", request(kKey, "BEARER " + sign_jwt(claims(), kSecret)), std::nullopt,
         Credential::access_token},
    };
    for (const auto& c : cases) {
        FoundCaller found = find_caller(c.request, kKeys, kNow);
        // A refused request holds no caller, so the loop moves on before value() is read.
        if (c.fault) {
            ASSERT_FALSE(found.ok()) << c.name;
            EXPECT_EQ(found.error().fault, *c.fault) << c.name;
            if (*c.fault == CallerFault::invalid_token) {
                EXPECT_EQ(found.error().jwt, c.jwt) << c.name;
            }
            continue;
        }
        ASSERT_TRUE(found.ok()) << c.name << ": fault " << static_cast<int>(found.error().fault);
        const Caller& caller = found.value();
        EXPECT_EQ(caller.credential, c.credential) << c.name;
        // Only an access token carries a user and a session. The other two ways in run under the
        // role "anon".
        if (c.credential == Credential::access_token) {
            EXPECT_EQ(caller.role, "authenticated") << c.name;
            EXPECT_EQ(caller.user_id, "user-1") << c.name;
            EXPECT_EQ(caller.session_id, "session-1") << c.name;
            // The caller keeps the whole claim set as JSON text; parsing it first makes the
            // comparison independent of spacing and key order.
            EXPECT_EQ(json::parse(caller.claims), claims()) << c.name;
        } else {
            EXPECT_TRUE(caller.anonymous()) << c.name;
            EXPECT_EQ(caller.role, "anon") << c.name;
        }
    }
}

// The table API lets anonymous callers through to the access rules; /user and /logout need a
// signed-in one. Each answers in its own shape.
TEST(FindCaller, EachApiAnswersInItsShape) {
    // The results are built directly instead of from headers, so both APIs can be asked about the
    // same outcome.
    struct Case {
        const char* name;
        FoundCaller found;
        int table_status;  // 0: runs as the caller
        int auth_status;   // 0: signed in
        const char* auth_code;
    };
    // The first two rows are the same to the table API, which runs both anonymously, but the auth
    // API tells them apart: nothing sent is 401, a key in place of a token is 403. An expired
    // token is 401 there, while a token that is refused for its role or session is 403.
    const Case cases[] = {
        {"no Authorization", Caller{}, 0, 401, "no_authorization"},
        {"the key as bearer", Caller{.credential = Credential::publishable_key}, 0, 403, "bad_jwt"},
        {"signed in", Caller{.credential = Credential::access_token}, 0, 0, ""},
        {"another scheme", CallerError{CallerFault::not_bearer}, 401, 401, "no_authorization"},
        {"an opaque bearer", CallerError{CallerFault::not_a_token}, 401, 403, "bad_jwt"},
        {"expired", CallerError{CallerFault::invalid_token, JwtStatus::expired}, 401, 401, "bad_jwt"},
        {"another role", CallerError{CallerFault::not_accepted}, 401, 403, "bad_jwt"},
        {"no session", CallerError{CallerFault::no_session}, 401, 403, "session_not_found"},
    };
    for (const auto& c : cases) {
        if (c.table_status == 0) {
            EXPECT_TRUE(c.found.ok()) << c.name;
        } else {
            ASSERT_FALSE(c.found.ok()) << c.name;
            TableError error = table_error_of(c.found.error());
            // The faults share one code in the table API, so a client can tell them apart only by
            // the message.
            EXPECT_EQ(error.code, "PGRST301") << c.name;
            EXPECT_EQ(table_error_status(error, true), c.table_status) << c.name;
        }
        // signed_in turns an anonymous caller into an error as well as passing on a fault, so a
        // row with table status 0 can still have an auth status.
        auto user = signed_in(c.found);
        if (c.auth_status == 0) {
            EXPECT_TRUE(user.ok()) << c.name;
            continue;
        }
        ASSERT_FALSE(user.ok()) << c.name;
        HttpResponse answer = auth_answer(user.error());
        EXPECT_EQ(answer.status, c.auth_status) << c.name;
        // With the empty default, a body without error_code fails the comparison instead of
        // throwing.
        EXPECT_EQ(json::parse(answer.body).value("error_code", ""), c.auth_code) << c.name;
    }
    // The reason a token failed reaches the caller.
    auto expired = table_error_of(CallerError{CallerFault::invalid_token, JwtStatus::expired});
    EXPECT_EQ(expired.message, "JWT expired");
    // The auth API puts its own prefix before the same reason text, so a change to that text shows
    // in both checks.
    auto refusal = signed_in(CallerError{CallerFault::invalid_token, JwtStatus::expired});
    ASSERT_FALSE(refusal.ok());
    EXPECT_EQ(refusal.error().message, "invalid JWT: JWT expired");
}

}  // namespace

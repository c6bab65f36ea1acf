/*
 * Keeps the two short-lived records of a provider sign-in in the database. A flow is saved when
 * the user is sent away and taken back by its state on return; then a code is issued to the app,
 * which redeems it with the verifier behind its challenge. Each record can be used once, and
 * saving a new one also clears out those past their time.
 */
#include "service/oidc/flows.hpp"

#include <algorithm>

#include "service/crypto/base64url.hpp"
#include "service/crypto/random.hpp"

namespace slatewise::backend {
namespace {

// The teacher may take a while at the provider's page; the code only waits for the app.
constexpr const char* kFlowSeconds = "600";
constexpr const char* kCodeSeconds = "300";

std::string random_text() { return random_token("a sign-in"); }

// Codes are stored as digests: a copy of the table holds no usable code.
std::string code_digest(std::string_view code) { return base64url_encode(sha256(code)); }

// Spelled out as ranges because isalnum depends on the locale and is undefined for negative char
// values.
bool unreserved(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

}  // namespace

// Filled by position: state, nonce, provider, redirect_to, code_challenge, provider_verifier. The
// three random texts are drawn separately, so knowing one tells nothing of the others.
Flow new_flow(std::string provider, std::string redirect_to, std::string code_challenge) {
    return {random_text(), random_text(), std::move(provider), std::move(redirect_to), std::move(code_challenge),
            random_text()};
}

// PostgreSQL runs the delete in the with clause although nothing reads from it, so no separate
// clean-up job is needed.
void save_flow(Statements& db, const Flow& flow) {
    db.exec_ok(R"sql(
    with old as (delete from auth.oidc_flows where created_at < now() - make_interval(secs => $7::int))
    insert into auth.oidc_flows (state, nonce, provider, redirect_to, code_challenge, provider_verifier)
    values ($1, $2, $3, $4, $5, $6))sql",
               {flow.state, flow.nonce, flow.provider, flow.redirect_to, flow.code_challenge, flow.provider_verifier,
                kFlowSeconds});
}

std::optional<Flow> take_flow(Statements& db, const std::string& state) {
    QueryResult taken = db.exec_ok(R"sql(
    delete from auth.oidc_flows where state = $1
    returning nonce, provider, redirect_to, code_challenge, provider_verifier,
              created_at > now() - make_interval(secs => $2::int))sql",
                                   {state, kFlowSeconds});
    // The row is deleted whatever its age, so an expired state is refused now and unknown the next
    // time.
    if (taken.rows() == 0 || taken.value(0, 5) != "t") return std::nullopt;
    return Flow{state, taken.value(0, 0), taken.value(0, 1), taken.value(0, 2), taken.value(0, 3), taken.value(0, 4)};
}

std::string issue_code(Statements& db, const std::string& user_id, const std::string& code_challenge) {
    std::string code = random_text();
    db.exec_ok(R"sql(
    with old as (delete from auth.oidc_codes where created_at < now() - make_interval(secs => $4::int))
    insert into auth.oidc_codes (code_hash, user_id, code_challenge)
    values (convert_to($1, 'UTF8'), $2::uuid, $3))sql",
               {code_digest(code), user_id, code_challenge, kCodeSeconds});
    // The plain code exists only in this return value; the table cannot give it back.
    return code;
}

Redemption redeem_code(Statements& db, const std::string& code, const std::string& verifier) {
    // Marking the code used is the statement that redeems it: of two exchanges, one wins.
    QueryResult result = db.exec_ok(R"sql(
    with c as (select user_id, used_at, created_at, code_challenge from auth.oidc_codes
               where code_hash = convert_to($1, 'UTF8')),
    redeemed as (update auth.oidc_codes set used_at = now()
                 where code_hash = convert_to($1, 'UTF8') and used_at is null and code_challenge = $2
                   and created_at > now() - make_interval(secs => $3::int)
                 returning user_id)
    select (select user_id from redeemed), c.used_at is not null,
           c.created_at <= now() - make_interval(secs => $3::int), c.code_challenge = $2
    from c)sql",
                                    {code_digest(code), s256_challenge(verifier), kCodeSeconds});
    if (result.rows() == 0) return {CodeOutcome::unknown, {}};
    // The outer select sees the row as it was before the update, so a code redeemed just now still
    // shows used_at as null there. Success is therefore read from the update's own result, and
    // first.
    if (!result.value(0, 0).empty()) return {CodeOutcome::ok, result.value(0, 0)};
    // Tested before the age, so a code both used and expired is reported as used.
    if (result.value(0, 1) == "t") return {CodeOutcome::used, {}};
    if (result.value(0, 2) == "t") return {CodeOutcome::expired, {}};
    return {CodeOutcome::wrong_verifier, {}};
}

std::string s256_challenge(std::string_view verifier) { return base64url_encode(sha256(verifier)); }

bool valid_verifier(std::string_view verifier) {
    // Both bounds are included: 43 and 128 characters pass, 42 and 129 do not.
    return verifier.size() >= 43 && verifier.size() <= 128 && std::all_of(verifier.begin(), verifier.end(), unreserved);
}

bool valid_challenge(std::string_view challenge) {
    // A SHA-256 digest has 256 bits; at six bits a character that takes 43 characters without
    // padding.
    return challenge.size() == 43 && base64url_decode(challenge).has_value();
}

}  // namespace slatewise::backend

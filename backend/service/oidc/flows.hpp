#pragma once
// The state a sign-in keeps between its steps, in the database so that any worker (or a second
// instance) can take the next step: the flow from authorize to callback, keyed by its one-use
// `state`, and the code from callback to the token exchange, good once, for 5 minutes, and only
// with the verifier of the app's PKCE challenge.
#include <optional>
#include <string>
#include <string_view>

#include "service/db/connection.hpp"

namespace slatewise::backend {

struct Flow {
    std::string state;
    std::string nonce;
    std::string provider;
    std::string redirect_to;
    std::string code_challenge;     // the app's, S256
    std::string provider_verifier;  // ours, towards the provider
};

// A flow with fresh random state, nonce and verifier.
Flow new_flow(std::string provider, std::string redirect_to, std::string code_challenge);
void save_flow(Connection& db, const Flow& flow);
// The flow, removed so that its state cannot be used again; empty when unknown or too old.
std::optional<Flow> take_flow(Connection& db, const std::string& state);

std::string issue_code(Connection& db, const std::string& user_id, const std::string& code_challenge);

enum class CodeOutcome { ok, unknown, used, expired, wrong_verifier };
struct Redemption {
    CodeOutcome outcome;
    std::string user_id;
};
Redemption redeem_code(Connection& db, const std::string& code, const std::string& verifier);

// RFC 7636's S256: base64url(SHA-256(verifier)).
std::string s256_challenge(std::string_view verifier);
// RFC 7636 4.1: 43 to 128 characters of [A-Za-z0-9-._~]; a challenge is 43 of base64url.
bool valid_verifier(std::string_view verifier);
bool valid_challenge(std::string_view challenge);

}  // namespace slatewise::backend

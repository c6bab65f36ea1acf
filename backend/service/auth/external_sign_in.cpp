// Sign-in through a school's OpenID Connect provider, as the client library drives it with PKCE:
// `authorize` sends the browser to the provider, `callback` takes the provider's answer back and
// sends the browser on to the app with a one-use code, and the `pkce` grant trades that code and
// the app's verifier for a session. The provider's pieces live in service/oidc/.
#include <chrono>
#include <iostream>

#include "service/auth/accounts.hpp"
#include "service/auth/api.hpp"
#include "service/oidc/accounts.hpp"
#include "service/oidc/flows.hpp"
#include "service/oidc/id_token.hpp"
#include "service/oidc/providers.hpp"
#include "service/oidc/redirects.hpp"

namespace slatewise::backend {
namespace {

// Longer values come from no provider we speak to; they never reach the database.
constexpr std::size_t kMaxStateBytes = 128;
// These limits count bytes and are inclusive: a code of 2048 bytes passes, one of 2049 is refused.
constexpr std::size_t kMaxProviderCodeBytes = 2048;
constexpr std::size_t kMaxSubjectBytes = 255;
constexpr std::size_t kMaxAuthCodeBytes = 128;

// These texts are shown to the person signing in. The precise reason goes to the log through
// log_refusal, so the two can differ.
constexpr const char* kUnreachable =
    "Your school's sign-in service cannot be reached. Check the network and try again in a moment.";
constexpr const char* kRefused = "Your school's sign-in did not let you in. Try again, or ask your school's IT.";
constexpr const char* kUntrusted =
    "Your school's sign-in answered with something Slatewise could not trust. Try again, or ask your school's IT.";
constexpr const char* kPasswordAccount = "An account with this e-mail already exists. Sign in with your password.";

// The first of several values with the same name wins, and a missing parameter reads as empty, so
// callers cannot tell ?state= from no state at all.
std::string query_value(const HttpRequest& request, std::string_view name) {
    for (const auto& [key, value] : request.query)
        if (key == name) return value;
    return {};
}

std::string body_string(const nlohmann::json& body, const char* name) {
    auto it = body.find(name);
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

HttpResponse redirect(const std::string& location) {
    HttpResponse response = empty_response(302);
    response.with_header("Location", location);
    return response;
}

void log_refusal(std::string_view provider, std::string_view reason) {
    std::cerr << "slatewise-backend: sign-in through provider " << provider << " refused: " << reason << std::endl;
}

// A callback that belongs to no flow has no app to go back to: the browser gets a page.
HttpResponse lost_flow_page() {
    HttpResponse page;
    page.status = 400;
    page.body =
        "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Slatewise</title></head><body>"
        "<h1>This sign-in has ended</h1><p>This sign-in is unknown, already used or too old. Go back to Slatewise "
        "and try again.</p></body></html>";
    // The policy lets the page load nothing, which suits plain markup. A style, script or image
    // added to the page would be blocked until the policy allows it.
    page.with_header("Content-Type", "text/html; charset=utf-8")
        .with_header("Content-Security-Policy", "default-src 'none'");
    return page;
}

// A missing flag counts as unverified. Only the boolean true and the exact string "true" pass;
// "True" or the number 1 does not.
bool email_verified(const nlohmann::json& claims) {
    auto it = claims.find("email_verified");
    if (it == claims.end()) return false;
    // Some providers send the flag as a string.
    return (it->is_boolean() && it->get<bool>()) || (it->is_string() && *it == "true");
}

}  // namespace

// Enabled providers are added to the same object as the built-in email and phone entries, so one
// named "email" or "phone" would overwrite that entry.
HttpResponse AuthApi::external_settings(Connection& db) const {
    nlohmann::json external = {{"email", true}, {"phone", false}};
    for (const std::string& name : provider_names(db)) external[name] = true;
    return json_response(200, {{"external", external},
                               {"disable_signup", false},
                               {"mailer_autoconfirm", true},
                               {"phone_autoconfirm", false},
                               {"sms_provider", ""},
                               {"saml_enabled", false}});
}

// Checks the request, stores a flow and builds the provider's address. Two PKCE pairs are in play:
// the app's challenge is kept in the flow until the pkce grant, while provider_verifier belongs to
// the exchange between this backend and the provider.
HttpResponse AuthApi::authorize(const HttpRequest& request, Connection& db) const {
    const std::string name = query_value(request, "provider");
    const std::string redirect_to = query_value(request, "redirect_to");
    const std::string challenge = query_value(request, "code_challenge");
    const bool as_json = query_value(request, "skip_http_redirect") == "true";
    if (!valid_provider_name(name))
        return auth_answer(AuthError{400, "validation_failed", "Unsupported provider: no provider by that name"});
    // Must come before any redirect to redirect_to. Until it has passed, errors are answered
    // directly, because an unchecked address must not receive the browser.
    if (!redirect_allowed(redirect_to, settings_.redirect_allow_list))
        return auth_answer(AuthError{400, "validation_failed",
                                     "The redirect address is not allowed: a sign-in may only return to this "
                                     "computer's loopback address or an address the administrator listed"});
    // The method is compared in lower case, so "S256" and "s256" both pass; "plain" and a missing
    // method are refused.
    if (lower_ascii(query_value(request, "code_challenge_method")) != "s256" || !valid_challenge(challenge))
        return auth_answer(AuthError{400, "validation_failed",
                                     "Signing in with a school account needs a PKCE code challenge with method S256"});
    auto provider = find_provider(db, name, settings_.jwt_secret);
    if (!provider)
        return auth_answer(
            AuthError{400, "validation_failed", "Unsupported provider: provider " + name + " is not enabled"});
    auto endpoints = providers_->endpoints(provider->issuer);
    if (!endpoints.ok()) {
        log_refusal(name, endpoints.error());
        // A client that asked for JSON gets the failure as a 502. Otherwise the browser is already
        // on its way, so the error travels to the app in the query of its own address.
        if (as_json) return auth_answer(AuthError{502, "provider_unreachable", kUnreachable});
        return redirect(with_query(redirect_to, {{"error", "server_error"}, {"error_description", kUnreachable}}));
    }
    Flow flow = new_flow(name, redirect_to, challenge);
    // Saved before the address is handed out: the callback finds the flow by its state, and a
    // browser returning without a stored flow gets only the page that says the sign-in has ended.
    save_flow(db, flow);
    const std::string url = with_query(endpoints.value().authorization_endpoint,
                                       {{"response_type", "code"},
                                        {"client_id", provider->client_id},
                                        {"redirect_uri", settings_.public_url + "/auth/v1/callback"},
                                        {"scope", "openid email"},
                                        {"state", flow.state},
                                        {"nonce", flow.nonce},
                                        {"code_challenge", s256_challenge(flow.provider_verifier)},
                                        {"code_challenge_method", "S256"}});
    if (as_json) return json_response(200, {{"url", url}});
    return redirect(url);
}

// Finds the flow, trades the provider's code for an ID token, verifies it, finds or makes the
// account, and sends the browser back with a code of our own. Once the flow is known, refusals
// return to the app through the back lambda.
HttpResponse AuthApi::callback(const HttpRequest& request, Connection& db) const {
    const std::string state = query_value(request, "state");
    std::optional<Flow> flow;
    // An empty or oversized state is dropped before the database is asked, and ends on the same
    // page as an unknown one.
    if (!state.empty() && state.size() <= kMaxStateBytes) flow = take_flow(db, state);
    if (!flow) return lost_flow_page();
    // Dereferences flow, so it may only be called after the check above. The description goes to
    // the browser and the reason to the log.
    const auto back = [&](const char* error, std::string_view description, std::string_view reason) {
        log_refusal(flow->provider, reason);
        return redirect(
            with_query(flow->redirect_to, {{"error", error}, {"error_description", std::string(description)}}));
    };
    // Read only after the flow was found, because the flow alone holds the address to which the
    // refusal can be sent.
    if (!query_value(request, "error").empty()) return back("access_denied", kRefused, "the provider refused");
    const std::string code = query_value(request, "code");
    if (code.empty() || code.size() > kMaxProviderCodeBytes)
        return back("invalid_request", kRefused, "the provider sent no usable code");
    // Looked up again, since the provider may have been removed or changed while the browser was
    // away.
    auto provider = find_provider(db, flow->provider, settings_.jwt_secret);
    if (!provider) return back("access_denied", kRefused, "the provider was removed during the sign-in");
    auto endpoints = providers_->endpoints(provider->issuer);
    if (!endpoints.ok()) return back("server_error", kUnreachable, endpoints.error());

    // The body is joined by hand, so each variable part has to go through form_encode: a '&' in
    // the code would otherwise begin a new field. OAuth requires redirect_uri to equal the one
    // sent by authorize, so change both together.
    const std::string form = "grant_type=authorization_code&code=" + form_encode(code) +
                             "&redirect_uri=" + form_encode(settings_.public_url + "/auth/v1/callback") +
                             "&code_verifier=" + form_encode(flow->provider_verifier);
    auto answer = providers_->client().post_form(endpoints.value().token_endpoint, form, provider->client_id,
                                                 provider->client_secret);
    if (!answer.ok()) return back("server_error", kUnreachable, answer.error());
    // A 5xx counts as an outage, and the user is told to try again in a moment. Other answers
    // besides a 200 with a JSON object count as a refusal: 503 leads to server_error, 400 to
    // access_denied.
    if (answer.value().status >= 500)
        return back("server_error", kUnreachable,
                    "the token endpoint answered status " + std::to_string(answer.value().status));
    auto tokens = nlohmann::json::parse(answer.value().body, nullptr, false);
    if (answer.value().status != 200 || !tokens.is_object())
        return back("access_denied", kRefused,
                    "the token endpoint answered status " + std::to_string(answer.value().status));
    const std::string id_token = body_string(tokens, "id_token");

    // Ties the token to this provider, this client and this flow. The nonce is the one authorize
    // sent, so an ID token issued for another sign-in does not match.
    const IdTokenExpectations expected{provider->issuer, provider->client_id, flow->nonce, now_seconds()};
    auto keys = providers_->keys(endpoints.value(), false);
    if (!keys.ok()) return back("server_error", kUnreachable, keys.error());
    auto checked = verify_id_token(id_token, keys.value(), expected);
    // A provider may have begun signing with a new key, so an unknown key alone earns a second
    // request for the keys, now with true, and one more check. Another failure, or a second
    // unknown key, is final.
    if (!checked.ok() && checked.error().unknown_key) {
        keys = providers_->keys(endpoints.value(), true);
        if (!keys.ok()) return back("server_error", kUnreachable, keys.error());
        checked = verify_id_token(id_token, keys.value(), expected);
    }
    if (!checked.ok()) return back("access_denied", kUntrusted, checked.error().reason);
    const nlohmann::json& claims = checked.value();

    const std::string subject = body_string(claims, "sub");
    const std::string email = normalise_email(body_string(claims, "email"));
    // The subject identifies the account at the provider, so it must be present, within the limit
    // and free of NUL before it is used in a lookup.
    if (subject.empty() || subject.size() > kMaxSubjectBytes || subject.find('\0') != std::string::npos)
        return back("access_denied", kUntrusted, "the ID token names no usable subject");
    if (!valid_email(email))
        return back("access_denied", "Your school account has no e-mail address that Slatewise can use.",
                    "the ID token carries no valid e-mail");
    // Has to come before the account lookup: the address goes into the identity, and first_sign_in
    // may be told to link existing accounts.
    if (!email_verified(claims))
        return back("access_denied",
                    "Your school account's e-mail address is not confirmed. Ask your school's IT to confirm it, "
                    "then try again.",
                    "the provider has not verified the e-mail");

    const ExternalIdentity identity{provider->name, subject, email};
    std::optional<std::string> account = identity_account(db, identity);
    // Only a first sign-in asks the hook, so a later change of the school's rule does not shut out
    // identities that already have an account. The metadata is empty because this route takes no
    // sign-up data.
    if (!account) {
        // A first sign-in makes an account: the school's rule on who may sign up holds here too.
        if (auto refusal = sign_up_hook_refusal(email, nlohmann::json::object(), db))
            return back("access_denied", refusal->message, "the school does not admit " + email);
        auto made = first_sign_in(db, identity, provider->link_existing_accounts);
        if (!made.ok()) return back("access_denied", kPasswordAccount, "a password account has " + email);
        account = made.value();
    }
    // The redirect carries only a short code, not the session's tokens, since addresses end up in
    // browser history. The code is issued with the app's challenge, so whoever redeems it must
    // hold the matching verifier.
    return redirect(with_query(flow->redirect_to, {{"code", issue_code(db, *account, flow->code_challenge)}}));
}

// The last step of the sign-in: the app presents the code from the callback with its own verifier,
// and a match opens a session as a password sign-in does.
AuthAnswer AuthApi::pkce_grant(const nlohmann::json& body, Connection& db) const {
    const std::string code = body_string(body, "auth_code");
    const std::string verifier = body_string(body, "code_verifier");
    // Malformed input is turned away before redeem_code, so it cannot affect a stored code.
    if (code.empty() || code.size() > kMaxAuthCodeBytes || !valid_verifier(verifier))
        return AuthError{400, "validation_failed",
                         "invalid request: both auth code and code verifier should be non-empty"};
    const Redemption redeemed = redeem_code(db, code, verifier);
    // Each outcome has its own message, though unknown and used share an error code.
    // wrong_verifier leaves the switch for the final return, so the function also ends in a
    // refusal if no case matches.
    switch (redeemed.outcome) {
        case CodeOutcome::ok:
            return open_session(redeemed.user_id, db);
        case CodeOutcome::unknown:
            return AuthError{400, "flow_state_not_found", "invalid flow state, no valid flow state found"};
        case CodeOutcome::used:
            return AuthError{400, "flow_state_not_found", "This sign-in code was already used: sign in again"};
        case CodeOutcome::expired:
            return AuthError{400, "flow_state_expired", "This sign-in code has expired: sign in again"};
        case CodeOutcome::wrong_verifier:
            break;
    }
    return AuthError{400, "bad_code_verifier", "code challenge does not match previously saved code verifier"};
}

}  // namespace slatewise::backend

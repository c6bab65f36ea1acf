/*
 * Turns refusals into HTTP answers, and maps failures of the shared steps and of caller
 * identification onto AuthError. Most refusals name only a code, and the status is looked up when
 * the answer is built, unless the error carries its own. Nothing here changes state: the status
 * table and the two constant refusals are only read.
 */
#include "service/auth/errors.hpp"

namespace slatewise::backend {
namespace {

const AuthError kNoBearer{"no_authorization", "This endpoint requires a Bearer token"};
// A token that was read but names nobody is refused as forbidden, an unreadable one as unauthorised.
const AuthError kNoSubject{"bad_jwt", "invalid claim: missing sub claim", 403};

}  // namespace

int auth_error_status(const AuthError& error) {
    // An explicit status wins over the table: bad_jwt is 401 below, but kNoSubject carries 403.
    if (error.status) return *error.status;
    static const std::pair<std::string_view, int> kStatuses[] = {
        {"no_authorization", 401},       {"bad_jwt", 401},
        {"session_not_found", 403},      {"not_found", 404},
        {"method_not_allowed", 405},     {"request_too_large", 413},
        {"unsupported_media_type", 415}, {"weak_password", 422},
        {"user_already_exists", 422},    {"over_request_rate_limit", 429},
        {"unexpected_failure", 500},     {"request_timeout", 503},
        {"database_unavailable", 503},   {"service_busy", 503},
        {"provider_unreachable", 502},
    };
    for (const auto& [code, status] : kStatuses)
        if (code == error.code) return status;
    // The request's own faults: bad_json, validation_failed, invalid_credentials, the refresh
    // token's refusals, an unsupported grant, a sign-in code's refusals.
    return 400;
}

HttpResponse auth_answer(const AuthError& error) {
    const int status = auth_error_status(error);
    nlohmann::json body = {{"code", status}, {"error_code", error.code}, {"msg", error.message}};
    // Added only when there are reasons, so clients must not expect the field on other refusals.
    if (!error.weak_password.empty()) body["weak_password"] = {{"reasons", error.weak_password}};
    HttpResponse answer = json_response(status, body);
    if (error.retry_after) answer.with_header("Retry-After", std::to_string(*error.retry_after));
    return answer;
}

HttpResponse auth_answer(const AuthAnswer& answer) {
    // error() is an AuthError, so the inner call picks the overload above and does not recurse.
    return answer.ok() ? answer.value() : auth_answer(answer.error());
}

AuthError auth_error_of(const Failure& failure) {
    switch (failure.kind) {
        case FailureKind::not_json:
            return {"unsupported_media_type", "Content-Type must be application/json"};
        case FailureKind::body_too_large:
            return {"request_too_large", "Request body too large: at most " + describe_bytes(failure.limit)};
        case FailureKind::database_unavailable:
            return {"database_unavailable", "The database is not reachable; try again shortly"};
        // A kind without its own case becomes a 500 with a fixed text, so its details stay out of
        // the answer.
        default:
            return {"unexpected_failure", "Internal error"};
    }
}

Result<Caller, AuthError> signed_in(const FoundCaller& caller) {
    if (caller.ok()) {
        switch (caller.value().credential) {
            case Credential::none:
                return kNoBearer;
            case Credential::publishable_key:
                return kNoSubject;  // a key is no access token
            case Credential::access_token:
                return caller.value();
        }
    }
    // error() may be read only when the caller is not ok; a found caller has already returned by
    // its credential.
    const CallerError& error = caller.error();
    switch (error.fault) {
        case CallerFault::not_bearer:
            return kNoBearer;
        case CallerFault::not_a_token:
        case CallerFault::not_accepted:
            return kNoSubject;
        case CallerFault::invalid_token:
            // Takes 401 from the status table, unlike kNoSubject, and says what was wrong with the
            // token.
            return AuthError{"bad_jwt", "invalid JWT: " + std::string(describe(error.jwt))};
        case CallerFault::no_session:
            return AuthError{"session_not_found", "Session from session_id claim in JWT does not exist"};
    }
    return kNoBearer;
}

}  // namespace slatewise::backend

#include "service/auth/errors.hpp"

namespace slatewise::backend {
namespace {

const AuthError kNoBearer{401, "no_authorization", "This endpoint requires a Bearer token"};
const AuthError kNoSubject{403, "bad_jwt", "invalid claim: missing sub claim"};

}  // namespace

HttpResponse auth_answer(const AuthError& error) {
    nlohmann::json body = {{"code", error.status}, {"error_code", error.code}, {"msg", error.message}};
    if (!error.weak_password.empty()) body["weak_password"] = {{"reasons", error.weak_password}};
    HttpResponse answer = json_response(error.status, body);
    if (error.retry_after) answer.with_header("Retry-After", std::to_string(*error.retry_after));
    return answer;
}

HttpResponse auth_answer(const AuthAnswer& answer) {
    return answer.ok() ? answer.value() : auth_answer(answer.error());
}

AuthError auth_error_of(const Failure& failure) {
    switch (failure.kind) {
        case FailureKind::not_json:
            return {415, "unsupported_media_type", "Content-Type must be application/json"};
        case FailureKind::body_too_large:
            return {413, "request_too_large", "Request body too large: at most " + describe_bytes(failure.limit)};
        case FailureKind::database_unavailable:
            return {503, "database_unavailable", "The database is not reachable; try again shortly"};
        default:
            return {500, "unexpected_failure", "Internal error"};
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
    const CallerError& error = caller.error();
    switch (error.fault) {
        case CallerFault::no_key:
        case CallerFault::wrong_key:  // the gateway answers these before any API
        case CallerFault::not_bearer:
            return kNoBearer;
        case CallerFault::not_a_token:
        case CallerFault::not_accepted:
            return kNoSubject;
        case CallerFault::invalid_token:
            return AuthError{401, "bad_jwt", "invalid JWT: " + std::string(describe(error.jwt))};
        case CallerFault::no_session:
            return AuthError{403, "session_not_found", "Session from session_id claim in JWT does not exist"};
    }
    return kNoBearer;
}

}  // namespace slatewise::backend

#pragma once
// Refusals of the auth API as values: an error code and a message. Status and body come from one
// place, auth_answer: {code, error_code, msg}, with Retry-After when the refusal says how long to wait.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "service/failure.hpp"
#include "service/http/types.hpp"
#include "service/identity/caller.hpp"
#include "service/result.hpp"

namespace slatewise::backend {

struct AuthError {
    AuthError(std::string code, std::string message, std::optional<int> status = std::nullopt)
        : code(std::move(code)), message(std::move(message)), status(status) {}

    std::string code;
    std::string message;
    std::optional<int> status;                // only where the code alone does not decide it
    std::optional<std::int64_t> retry_after;  // seconds, for a 429
    std::vector<std::string> weak_password;   // why a password is weak, for a 422
};

// An auth step's answer, or its refusal.
using AuthAnswer = Result<HttpResponse, AuthError>;

// The HTTP status of a refusal, as the hosted auth service chooses it.
int auth_error_status(const AuthError& error);

HttpResponse auth_answer(const AuthError& error);
HttpResponse auth_answer(const AuthAnswer& answer);

// The shared steps' failures in the auth API's terms.
AuthError auth_error_of(const Failure& failure);

// The signed-in caller that /user and /logout need, or why there is none.
Result<Caller, AuthError> signed_in(const FoundCaller& caller);

}  // namespace slatewise::backend

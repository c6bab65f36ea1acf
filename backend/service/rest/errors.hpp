#pragma once
// Refusals of the table API as values: a code (one of ours, PGRST..., or the database's
// SQLSTATE), a message and optional details and hint. Status and body come from one place:
// table_error_response.
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "service/failure.hpp"
#include "service/http/types.hpp"
#include "service/identity/caller.hpp"

namespace slatewise::backend {

struct TableError {
    TableError(std::string code, std::string message, nlohmann::json details = nullptr, nlohmann::json hint = nullptr,
               std::optional<int> status = std::nullopt)
        : code(std::move(code)),
          message(std::move(message)),
          details(std::move(details)),
          hint(std::move(hint)),
          status(status) {}

    std::string code;
    std::string message;
    nlohmann::json details;
    nlohmann::json hint;
    std::optional<int> status;  // only where the code alone does not decide it

    static TableError from_database(std::string sqlstate, std::string message, const std::string& detail,
                                    const std::string& hint);
};

// Thrown by the steps that read and plan a request.
class RequestError : public std::runtime_error {
public:
    explicit RequestError(TableError error);
    TableError error;
};

// The shared steps' failures and the caller's, in the table API's terms.
TableError table_error_of(const Failure& failure);
TableError table_error_of(const CallerError& error);

// The HTTP status of a code, as the hosted table API chooses it; `anonymous` tells a missing
// session (401) from a signed-in one that lacks the right (403).
int table_error_status(const TableError& error, bool anonymous);

// {code, details, hint, message} with that status.
HttpResponse table_error_response(const TableError& error, bool anonymous);

}  // namespace slatewise::backend

/*
 * Turns refusals from several sources into one JSON error body and picks its HTTP status.
 * Failures, caller errors and database errors first become a TableError; the status is then the
 * error's own if it has one, else it follows from the PGRST code, else from the code read as an
 * SQLSTATE. The order of the tests matters, because exact codes stand ahead of the prefixes that
 * would also match them.
 */
#include "service/rest/errors.hpp"

namespace slatewise::backend {
namespace {

int status_for_sqlstate(std::string_view state, bool anonymous) {
    auto starts = [&](std::string_view prefix) { return state.starts_with(prefix); };
    if (state == "42501") return anonymous ? 401 : 403;
    if (state == "42P01" || state == "42883") return 404;
    if (state == "23503" || state == "23505" || state == "23P01") return 409;
    // A write tried in a read-only transaction; it must come before the test for class 25 below,
    // which answers 500.
    if (state == "25006") return 405;
    // PTnnn: a status chosen by the database's own rules (for example PT429, too many requests).
    if (state.size() == 5 && starts("PT") && state[2] >= '1' && state[2] <= '5')
        return (state[2] - '0') * 100 + (state[3] - '0') * 10 + (state[4] - '0');
    if (state == "57014") return 503;  // cancelled by the statement time-out
    // The three 57P codes must stand before the wider test for 57 below, which would turn them
    // from "try later" into a server fault.
    if (starts("08") || starts("53") || state == "57P01" || state == "57P02" || state == "57P03") return 503;
    if (starts("0L") || starts("0P") || starts("28")) return 403;
    // P0001 is what a plain RAISE EXCEPTION in PL/pgSQL reports, so it is left out here and falls
    // through to 400.
    if (starts("09") || starts("25") || starts("2D") || starts("38") || starts("39") || starts("3B") || starts("40") ||
        starts("54") || starts("55") || starts("57") || starts("58") || starts("XX") ||
        (starts("P0") && state != "P0001"))
        return 500;
    // What is left counts as a fault in the request, such as 22P02 for a malformed value or 23502
    // for a null in a required column.
    return 400;
}

}  // namespace

TableError table_error_of(const Failure& failure) {
    switch (failure.kind) {
        case FailureKind::not_json:
            return {"PGRST107", "Content-Type must be application/json"};
        case FailureKind::body_too_large:
            return {"PGRST413", "Request body too large", nullptr,
                    "bodies are limited to " + describe_bytes(failure.limit)};
        case FailureKind::database_unavailable:
            return {"PGRST000", "Could not connect to the database", nullptr, "try again shortly"};
        // Failure kinds without a case of their own need the explicit 500, since PGRST000 alone
        // means 503.
        default:
            return {"PGRST000", "Internal error", nullptr, nullptr, 500};
    }
}

TableError table_error_of(const CallerError& error) {
    // These faults share one code, so each is answered with 401 and the message alone tells them
    // apart.
    switch (error.fault) {
        case CallerFault::not_bearer:
            return {"PGRST301", "The Authorization header must hold a Bearer token"};
        case CallerFault::not_a_token:
            return {"PGRST301", std::string(describe(JwtStatus::malformed))};
        case CallerFault::invalid_token:
            return {"PGRST301", std::string(describe(error.jwt))};
        case CallerFault::not_accepted:
            return {"PGRST301", "JWT role or subject is not accepted"};
        case CallerFault::no_session:
            return {"PGRST301", "JWT has no session_id claim"};
    }
    return {"PGRST301", "JWT could not be read"};
}

TableError TableError::from_database(std::string sqlstate, std::string message, const std::string& detail,
                                     const std::string& hint) {
    // A detail or hint the database did not give arrives as empty text and is sent as null.
    auto or_null = [](const std::string& text) {
        return text.empty() ? nlohmann::json(nullptr) : nlohmann::json(text);
    };
    return {std::move(sqlstate), std::move(message), or_null(detail), or_null(hint)};
}

// The base class is initialised first and copies the message, so moving `e` into the member
// afterwards cannot empty it too early.
RequestError::RequestError(TableError e) : std::runtime_error(e.message), error(std::move(e)) {}

// `anonymous` changes the outcome for one code, 42501; the others map the same way for every
// caller.
int table_error_status(const TableError& error, bool anonymous) {
    if (error.status) return *error.status;
    const std::string& code = error.code;
    if (code == "PGRST106" || code == "PGRST116") return 406;
    if (code == "PGRST107") return 415;
    if (code == "PGRST117") return 405;
    if (code == "PGRST301") return 401;
    if (code == "PGRST413") return 413;
    if (code == "PGRST414") return 414;
    if (code == "PGRST431") return 431;
    if (code == "PGRST000") return 503;
    if (code.starts_with("PGRST")) return 400;  // request forms: 100, 102, 103, 204
    return status_for_sqlstate(code, anonymous);
}

HttpResponse table_error_response(const TableError& error, bool anonymous) {
    return json_response(
        table_error_status(error, anonymous),
        {{"code", error.code}, {"details", error.details}, {"hint", error.hint}, {"message", error.message}});
}

}  // namespace slatewise::backend

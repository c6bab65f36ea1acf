/*
 * Answers one table request from start to end: a refused caller is turned away first, then the
 * request is described, planned and run in a transaction whose first statement sets up the caller.
 * One lambda judges the answer, after the transaction for a read and just before the commit for a
 * write. A RequestError thrown while describing or planning is caught in run, and a failed
 * statement is read from its result; both end as the same JSON form of refusal.
 */
#include "service/rest/api.hpp"

#include "service/rest/errors.hpp"
#include "service/rest/request.hpp"

namespace slatewise::backend {
namespace {

std::string content_range(std::int64_t offset, std::int64_t rows) {
    if (rows == 0) return "*/*";
    return std::to_string(offset) + "-" + std::to_string(offset + rows - 1) + "/*";
}

// The database's SQLSTATE normally travels on as the error's code, and table_error_status picks
// the HTTP status from it. SW401 is swapped for PGRST301 because that is the code which maps to
// 401.
TableError database_error(const QueryResult& result) {
    // A token whose session has ended: the same refusal as a token that is not valid at all.
    if (result.sqlstate() == "SW401") return {"PGRST301", result.message()};
    return TableError::from_database(result.sqlstate(), result.message(), result.detail(), result.hint());
}

// One answer is held whole in memory, by the database and by this service: past the limit it is refused.
TableError too_large(const HttpResponse& answer, std::size_t limit) {
    // The status is given outright because 54000 alone would be answered with 500, as a server
    // fault, while here the client can help by asking for less.
    return {"54000",
            "The answer would be " + std::to_string(answer.body.size()) + " bytes, more than the " +
                std::to_string(limit) + " bytes one answer may hold",
            nullptr, "ask for fewer rows (limit or Range) or fewer columns", 400};
}

// Seen only in the server's log: the client hung up before its write was committed.
TableError client_gone() {
    return {"57P05", "The client closed the connection before the write was committed; nothing was stored", nullptr,
            nullptr, 499};
}

}  // namespace

TableError unknown_table(std::string_view table) {
    return {"42P01", "relation \"public." + std::string(table) + "\" does not exist", nullptr,
            "the table API serves the tables of the public schema"};
}

Statement begin_request_statement(const Caller& caller) {
    return {"select auth.begin_request($1, $2, $3)", {caller.role, caller.claims, caller.session_id}};
}

HttpResponse answer_table_result(const TablePlan& plan, const QueryResult& result) {
    switch (plan.shape) {
        case ResultShape::rows: {
            // The first column is the row count and the second the finished JSON text, so the text
            // is passed on without being parsed.
            std::int64_t rows = std::stoll(result.value(0, 0));
            if (plan.single_object && rows != 1)
                return table_error_response({"PGRST116", "JSON object requested, multiple (or no) rows returned",
                                             "The result contains " + std::to_string(rows) + " rows"},
                                            false);
            HttpResponse response;
            response.status = plan.status;
            response.body = result.value(0, 1);
            response
                .with_header("Content-Type", plan.single_object ? "application/vnd.pgrst.object+json; charset=utf-8"
                                                                : "application/json; charset=utf-8")
                .with_header("Content-Range", content_range(plan.offset, rows));
            return response;
        }
        case ResultShape::written:
            return json_text_response(plan.status, result.value(0, 0));
        case ResultShape::none:
            return empty_response(plan.status);
    }
    return empty_response(plan.status);
}

std::optional<HttpResponse> TableApi::screen(const HttpRequest& head, std::string_view table) const {
    // Reads name their schema in Accept-Profile, other methods in Content-Profile. An empty value
    // passes and means the served schema.
    const bool reading = head.method == "GET" || head.method == "HEAD";
    std::string_view profile = head.header(reading ? "accept-profile" : "content-profile");
    if (!profile.empty() && profile != kExposedSchema)
        return table_error_response({"PGRST106", "The schema must be one of the following: public"}, true);
    if (!catalog_.find(table)) return table_error_response(unknown_table(table), true);
    return std::nullopt;
}

HttpResponse TableApi::handle(const HttpRequest& request, std::string_view table, const FoundCaller& caller,
                              Connection& db) const {
    // Without a caller there is no role to run under, so the request ends here before anything is
    // planned or sent to the database.
    if (!caller.ok()) return table_error_response(table_error_of(caller.error()), true);
    return run(request, table, caller.value(), db);
}

HttpResponse TableApi::run(const HttpRequest& request, std::string_view table_name, const Caller& caller,
                           Connection& db) const {
    try {
        TableRequest described = describe_table_request(request, table_name);
        const TableInfo* table = catalog_.find(described.table);
        if (!table) throw RequestError(unknown_table(described.table));
        TablePlan plan = plan_table_request(described, *table, settings_.max_rows);
        // An empty QueryResult is enough: plans that do not run have the shape `none`, for which
        // answer_table_result never reads the result.
        if (!plan.run) return answer_table_result(plan, QueryResult());

        // The order matters: the caller's role and claims must be in place before the planned
        // statement runs, and `decide` takes the answer from index 1.
        std::vector<Statement> statements{begin_request_statement(caller), std::move(plan.statement)};
        std::optional<HttpResponse> answer;
        // What a write answers is decided before its commit, so that a refused answer (too
        // large, or no one left to take it) means nothing was stored.
        auto decide = [&](const std::vector<QueryResult>& results) {
            answer = answer_table_result(plan, results[1]);
            if (answer->body.size() > settings_.max_answer_bytes) {
                answer = table_error_response(too_large(*answer, settings_.max_answer_bytes), false);
                return false;
            }
            if (request.client_gone()) {
                answer = table_error_response(client_gone(), false);
                return false;
            }
            return true;
        };
        // A read runs in one round trip; a write needs a second for its commit.
        auto results =
            plan.shape == ResultShape::rows ? db.transaction(statements) : db.transaction(statements, decide);
        // Checked in order, so a session refused by the first statement is reported ahead of what
        // came after it. For a read this also keeps `decide` away from a failed result.
        for (const QueryResult& result : results)
            if (!result.ok()) return table_error_response(database_error(result), caller.anonymous());
        // The returned bool is ignored for a read: `answer` is set either way, and there is no
        // write to hold back.
        if (plan.shape == ResultShape::rows) decide(results);
        return std::move(*answer);
    } catch (const RequestError& error) {
        return table_error_response(error.error, caller.anonymous());
    }
}

}  // namespace slatewise::backend

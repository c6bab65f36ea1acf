#pragma once
// `/rest/v1/<table>`: reads, inserts, upserts and updates. Each request is described, planned,
// run as one transaction under the caller's role with its claims set (so that the database's
// row-level security decides), and answered. Every refusal is a TableError, answered by
// table_error_response.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "service/config/settings.hpp"
#include "service/db/catalog.hpp"
#include "service/db/connection.hpp"
#include "service/http/types.hpp"
#include "service/identity/caller.hpp"
#include "service/rest/errors.hpp"
#include "service/rest/plan.hpp"

namespace slatewise::backend {

class TableApi {
public:
    TableApi(const Catalog& catalog, const TableSettings& settings) : catalog_(catalog), settings_(settings) {}

    // What can be refused from the request line and headers alone (a schema not served, an
    // unknown table), before any body is read.
    std::optional<HttpResponse> screen(const HttpRequest& head, std::string_view table) const;

    // `table` is what follows /rest/v1/ in the path; `caller` is who the router found calling.
    HttpResponse handle(const HttpRequest& request, std::string_view table, const FoundCaller& caller,
                        Connection& db) const;

private:
    HttpResponse run(const HttpRequest& request, std::string_view table, const Caller& caller, Connection& db) const;

    const Catalog& catalog_;
    const TableSettings& settings_;
};

// The statement that starts every table request: it checks the caller's session and takes its
// role and claims for the transaction.
Statement begin_request_statement(const Caller& caller);

// The last step: a plan's result (already successful) becomes the answer.
HttpResponse answer_table_result(const TablePlan& plan, const QueryResult& result);

// {code, details, hint, message} for a table outside the served schema.
TableError unknown_table(std::string_view table);

}  // namespace slatewise::backend

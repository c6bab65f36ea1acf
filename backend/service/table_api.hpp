#pragma once
// `/rest/v1/<table>`: reads, inserts, upserts and updates. Each request is described, planned,
// run as one transaction under the caller's role with its claims set (so that the database's
// row-level security decides), and answered.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "service/caller.hpp"
#include "service/catalog.hpp"
#include "service/database.hpp"
#include "service/http_types.hpp"
#include "service/rest_error.hpp"
#include "service/rest_plan.hpp"

namespace slatewise::backend {

class TableApi {
public:
    TableApi(const Catalog& catalog, std::int64_t max_rows, std::size_t max_answer_bytes)
        : catalog_(catalog), max_rows_(max_rows), max_answer_bytes_(max_answer_bytes) {}

    // `table` is what follows /rest/v1/ in the path.
    HttpResponse handle(const HttpRequest& request, std::string_view table, const Caller& caller, Connection& db) const;

    // What can be refused from the request line and headers alone (a schema not served, an
    // unknown table), before any body is read.
    std::optional<TableError> screen(const HttpRequest& head, std::string_view table) const;

private:
    const Catalog& catalog_;
    std::int64_t max_rows_;
    std::size_t max_answer_bytes_;
};

// The statement that starts every table request: it checks the caller's session and takes its
// role and claims for the transaction.
Statement begin_request_statement(const Caller& caller);

// The last step: a plan's result (already successful) becomes the answer.
HttpResponse answer_table_result(const TablePlan& plan, const Result& result);

// {code, details, hint, message} for a table outside the served schema.
TableError unknown_table(std::string_view table);

}  // namespace slatewise::backend

#pragma once
// The second step of the table API: a described request becomes a plan, the one statement to
// run and how its result becomes the answer. Pure: no database, no HTTP.
#include <cstdint>

#include "service/db/catalog.hpp"
#include "service/db/connection.hpp"
#include "service/rest/request.hpp"

namespace slatewise::backend {

enum class ResultShape {
    rows,     // reads: (row count, JSON array) or (row count, JSON object) for a single object
    written,  // writes with return=representation: the written rows as a JSON array
    none,     // writes without representation: no body
};

struct TablePlan {
    Statement statement;
    bool run = true;  // false: nothing to run (an empty insert, an update setting no column)
    ResultShape shape = ResultShape::none;
    bool single_object = false;
    std::int64_t offset = 0;  // of the first row read, for Content-Range
    int status = 200;         // on success
};

// Throws RequestError for names the table lacks, bodies that do not fit it and updates without a filter.
TablePlan plan_table_request(const TableRequest& request, const TableInfo& table, std::int64_t max_rows);

}  // namespace slatewise::backend

#pragma once
// Turns a checked table request into one parameterised SQL statement. Names are resolved in the
// catalogue (unknown ones are refused) and only their quoted forms reach the text.
#include <cstdint>
#include <string>
#include <vector>

#include "service/db/catalog.hpp"
#include "service/db/connection.hpp"
#include "service/rest/query.hpp"
#include "service/rest/request.hpp"

namespace slatewise::backend {

// Reads answer two columns: the number of rows and the rows as JSON text.
Statement build_select(const TableInfo& table, const QuerySpec& parsed, std::int64_t max_rows, bool single_object);

// Rows come as one JSON array parameter; `columns` are the ones the body sets.
// With `returning`, the statement answers the written rows as JSON text; otherwise nothing.
Statement build_insert(const TableInfo& table, const std::vector<const ColumnInfo*>& columns, std::string rows_json,
                       Conflict conflict, const std::vector<std::string>& conflict_target, const QuerySpec& parsed,
                       bool returning);

Statement build_update(const TableInfo& table, const std::vector<const ColumnInfo*>& columns, std::string row_json,
                       const QuerySpec& parsed, bool returning);

const ColumnInfo& require_column(const TableInfo& table, std::string_view column);

}  // namespace slatewise::backend

#pragma once
// Checks the JSON body of an insert, upsert or update before anything reaches the database.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/db/catalog.hpp"

namespace slatewise::backend {

struct WriteBody {
    std::string rows_json;  // a JSON array of row objects (an update's single object stays an object)
    std::vector<const ColumnInfo*> columns;
    std::size_t row_count = 0;
};

// `allow_array`: inserts take one object or an array of objects; updates one object.
// `columns_param`: the `columns=` list, which then decides the written columns.
// Throws RequestError: 400 PGRST102 for malformed JSON or the wrong shape, 400 PGRST204 for unknown columns.
WriteBody parse_write_body(const TableInfo& table, std::string_view text, bool allow_array,
                           const std::optional<std::vector<std::string>>& columns_param);

}  // namespace slatewise::backend

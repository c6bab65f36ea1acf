#pragma once
// The query-string forms of the table API that this service understands. Anything else is
// refused with an error answer rather than guessed at.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/http/types.hpp"
#include "service/rest/errors.hpp"

namespace slatewise::backend {

// `col=op.value`, `col=not.op.value`
struct Filter {
    std::string column;
    bool negated = false;
    std::string op;  // eq neq gt gte lt lte like ilike is in
    std::vector<std::string> values;
};

// `order=col.asc.nullslast,other.desc`
struct Order {
    std::string column;
    bool ascending = true;
    std::optional<bool> nulls_first;
};

struct QuerySpec {
    std::vector<std::string> columns;  // empty: every column (`select=*` or no select)
    std::vector<Filter> filters;
    std::vector<Order> order;
    std::optional<std::int64_t> limit;
    std::optional<std::int64_t> offset;
    std::vector<std::string> on_conflict;                  // upsert target, when named
    std::optional<std::vector<std::string>> body_columns;  // `columns=` of inserts
};

QuerySpec parse_query_spec(const Pairs& query);

std::vector<std::string> parse_select(std::string_view select);
Filter parse_filter(std::string column, std::string_view expression);
std::vector<Order> parse_order(std::string_view order);
// `Range: 0-9` (items): offset and limit.
std::optional<std::pair<std::int64_t, std::optional<std::int64_t>>> parse_range_header(std::string_view range);

struct ListItem {
    std::string text;
    bool quoted = false;
};
// Splits on commas outside double quotes; quoted items lose their quotes and backslash escapes.
std::vector<ListItem> split_list(std::string_view text);

}  // namespace slatewise::backend

/*
 * Builds the text and parameter list of one select, insert or update from a parsed request and the
 * table's catalogue entry. The builders share a pattern: request values are appended to the
 * statement's params and appear in the text as $n, while column names pass through require_column,
 * which throws for unknown ones. Reads wrap the filtered rows in an outer select that turns them
 * into JSON; writes do the same through returning_json when the caller wants the rows back.
 */
#include "service/rest/sql.hpp"

#include <algorithm>

namespace slatewise::backend {
namespace {

// The number is the list's size after the append, so the first value is $1. It stays right only
// while params is appended to and never reordered.
std::string placeholder(std::vector<Param>& params, std::string value) {
    params.emplace_back(std::move(value));
    return "$" + std::to_string(params.size());
}

// No names means every column, so the prefix "_target." gives "_target.*". The prefix is needed
// where two row sources in one statement share column names.
std::string column_list(const TableInfo& table, const std::vector<std::string>& names, std::string_view prefix = {}) {
    if (names.empty()) return std::string(prefix) + "*";
    std::string list;
    for (const auto& name : names) {
        if (!list.empty()) list += ", ";
        list += std::string(prefix) + require_column(table, name).quoted;
    }
    return list;
}

std::string condition(const TableInfo& table, const Filter& filter, std::vector<Param>& params,
                      std::string_view prefix) {
    std::string column = std::string(prefix) + require_column(table, filter.column).quoted;
    std::string test;
    if (filter.op == "is") {
        // SQL takes a keyword after "is", not a parameter, so this value goes into the text
        // itself.
        test = column + " is " + filter.values.front();  // one of four fixed words, checked by the parser
    } else if (filter.op == "in") {
        if (filter.values.empty()) {
            // "in ()" is not valid SQL. An empty list matches no row, and negated it becomes "not
            // (false)", which matches every row.
            test = "false";
        } else {
            std::string list;
            // With two parameters already present, three values become "in ($3, $4, $5)".
            for (const auto& value : filter.values) list += (list.empty() ? "" : ", ") + placeholder(params, value);
            test = column + " in (" + list + ")";
        }
    } else {
        static const std::vector<std::pair<std::string_view, std::string_view>> operators = {
            {"eq", "="}, {"neq", "<>"}, {"gt", ">"},      {"gte", ">="},
            {"lt", "<"}, {"lte", "<="}, {"like", "like"}, {"ilike", "ilike"}};
        // Stays empty for an operator outside the table, so the filter must already hold one of
        // the listed names.
        std::string_view sql_op;
        for (const auto& [name, op] : operators)
            if (name == filter.op) sql_op = op;
        // The cast lets patterns be matched against columns that are not text, such as numbers,
        // for which like has no operator.
        std::string target = (filter.op == "like" || filter.op == "ilike") ? column + "::text" : column;
        test = target + " " + std::string(sql_op) + " " + placeholder(params, filter.values.front());
    }
    // The parentheses make "not" cover the whole test. A null column makes a comparison null, and
    // its negation too, so such rows drop out either way.
    return filter.negated ? "not (" + test + ")" : test;
}

// Filters are joined with "and". Without any, the result is empty and the statement covers the
// whole table.
std::string where_clause(const TableInfo& table, const QuerySpec& parsed, std::vector<Param>& params,
                         std::string_view prefix = {}) {
    std::string where;
    for (const auto& filter : parsed.filters)
        where += (where.empty() ? " where " : " and ") + condition(table, filter, params, prefix);
    return where;
}

// The write runs inside a with clause so that its returned rows can be gathered into one JSON
// text. json_agg gives null over no rows, hence the fallback to '[]'.
std::string returning_json(const std::string& write, const TableInfo& table, const QuerySpec& parsed,
                           std::string_view prefix) {
    return "with _written as (" + write + " returning " + column_list(table, parsed.columns, prefix) +
           ") select coalesce(json_agg(_written), '[]')::text from _written";
}

}  // namespace

const ColumnInfo& require_column(const TableInfo& table, std::string_view column) {
    if (const ColumnInfo* info = table.find(column)) return *info;
    throw RequestError({"42703", "column " + table.name + "." + std::string(column) + " does not exist"});
}

// Filtering, ordering and paging happen in the inner select, so the outer count is that of the
// rows returned, not of all that match.
Statement build_select(const TableInfo& table, const QuerySpec& parsed, std::int64_t max_rows, bool single_object) {
    Statement statement;
    std::string inner = "select " + column_list(table, parsed.columns) + " from " + table.quoted +
                        where_clause(table, parsed, statement.params);
    if (!parsed.order.empty()) {
        std::string order;
        for (const auto& term : parsed.order) {
            order += (order.empty() ? " order by " : ", ") + require_column(table, term.column).quoted +
                     (term.ascending ? " asc" : " desc");
            // Left unset, PostgreSQL's own rule applies: nulls last when ascending, first when
            // descending.
            if (term.nulls_first) order += *term.nulls_first ? " nulls first" : " nulls last";
        }
        inner += order;
    }
    // The cap also holds when the request names no limit. With max_rows 1000, a limit of 5000
    // becomes 1000 and a limit of 20 stays 20.
    std::int64_t limit = parsed.limit ? std::min(*parsed.limit, max_rows) : max_rows;
    inner += " limit " + placeholder(statement.params, std::to_string(limit));
    if (parsed.offset) inner += " offset " + placeholder(statement.params, std::to_string(*parsed.offset));
    // A single object is the first element of the array, or JSON null when there are no rows; the
    // count tells the caller whether there was exactly one.
    std::string rows =
        single_object ? "coalesce(json_agg(_rows) -> 0, 'null')::text" : "coalesce(json_agg(_rows), '[]')::text";
    statement.sql = "select count(*), " + rows + " from (" + inner + ") _rows";
    return statement;
}

Statement build_insert(const TableInfo& table, const std::vector<const ColumnInfo*>& columns, std::string rows_json,
                       Conflict conflict, const std::vector<std::string>& conflict_target, const QuerySpec& parsed,
                       bool returning) {
    Statement statement;
    std::string body = placeholder(statement.params, std::move(rows_json));
    std::string write;
    if (columns.empty()) {
        // Rows without a column ({}): each one is all defaults.
        write = "insert into " + table.quoted + " select from json_array_elements(" + body + "::json)";
    } else {
        std::string names;
        for (const auto* column : columns) names += (names.empty() ? "" : ", ") + column->quoted;
        // The table's row type gives each JSON field its column type. Naming just the body's
        // columns on both sides leaves the others to their defaults instead of writing null.
        write = "insert into " + table.quoted + " (" + names + ") select " + names +
                " from json_populate_recordset(null::" + table.quoted + ", " + body + "::json)";
    }
    if (conflict != Conflict::none) {
        std::vector<const ColumnInfo*> target;
        if (conflict_target.empty()) {
            target = table.primary_key();
        } else {
            // An on_conflict list takes the place of the primary key, and an unknown name in it
            // throws.
            for (const auto& name : conflict_target) target.push_back(&require_column(table, name));
        }
        if (target.empty())
            throw RequestError({"PGRST103", "table " + table.name + " has no primary key to merge on", nullptr,
                                "name the columns with on_conflict"});
        std::string target_list;
        for (const auto* column : target) target_list += (target_list.empty() ? "" : ", ") + column->quoted;
        write += " on conflict (" + target_list + ") do ";
        if (conflict == Conflict::ignore) {
            write += "nothing";
        } else {
            std::string sets;
            for (const auto* column : columns) {
                // Compares addresses, not names, so `columns` must point into the same TableInfo
                // as the target. With columns id and name and target id, only name is set.
                if (std::find(target.begin(), target.end(), column) != target.end()) continue;  // the key itself stays
                sets += (sets.empty() ? "" : ", ") + column->quoted + " = excluded." + column->quoted;
            }
            // With only key columns there is nothing to merge; the no-op update still goes through the update rules.
            if (sets.empty()) sets = target.front()->quoted + " = excluded." + target.front()->quoted;
            write += "update set " + sets;
        }
    }
    statement.sql = returning ? returning_json(write, table, parsed, "") : write;
    return statement;
}

Statement build_update(const TableInfo& table, const std::vector<const ColumnInfo*>& columns, std::string row_json,
                       const QuerySpec& parsed, bool returning) {
    Statement statement;
    // The body is added first and is $1, so the filters' values start at $2.
    std::string body = placeholder(statement.params, std::move(row_json));
    std::string sets;
    for (const auto* column : columns)
        sets += (sets.empty() ? "" : ", ") + column->quoted + " = _body." + column->quoted;
    // `columns` must not be empty, because "set" needs at least one assignment. The table and the
    // body record have the same column names, so the filters and returned columns carry "_target."
    // to avoid ambiguity.
    std::string write = "update " + table.quoted + " as _target set " + sets +
                        " from json_populate_record(null::" + table.quoted + ", " + body + "::json) as _body" +
                        where_clause(table, parsed, statement.params, "_target.");
    statement.sql = returning ? returning_json(write, table, parsed, "_target.") : write;
    return statement;
}

}  // namespace slatewise::backend

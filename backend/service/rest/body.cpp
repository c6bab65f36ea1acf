/*
 * Checks a write's JSON body against the table and works out which columns it writes. The JSON is
 * parsed to check its shape, count its rows and gather its keys. A body that is malformed, has the
 * wrong shape or names an unknown column is thrown as a RequestError, so the returned columns all
 * exist in the table.
 */
#include "service/rest/body.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "service/http/json_input.hpp"
#include "service/rest/query.hpp"

namespace slatewise::backend {
namespace {

[[noreturn]] void invalid(std::string_view message, std::string details = {}) {
    throw RequestError({"PGRST102", std::string(message),
                        details.empty() ? nlohmann::json(nullptr) : nlohmann::json(std::move(details))});
}

const ColumnInfo* known_column(const TableInfo& table, const std::string& name) {
    const ColumnInfo* column = table.find(name);
    if (!column)
        throw RequestError(
            {"PGRST204", "Could not find the '" + name + "' column of '" + table.name + "' in the schema cache"});
    return column;
}

// Keeps the order of first appearance. It compares addresses, so it relies on the table giving the
// same pointer for the same name.
void add_column(std::vector<const ColumnInfo*>& columns, const ColumnInfo* column) {
    if (std::find(columns.begin(), columns.end(), column) == columns.end()) columns.push_back(column);
}

}  // namespace

WriteBody parse_write_body(const TableInfo& table, std::string_view text, bool allow_array,
                           const std::optional<std::vector<std::string>>& columns_param) {
    std::string error;
    auto input = parse_json_input(text, error);
    if (!input) invalid("Empty or invalid json", error);
    const nlohmann::json& parsed = *input;
    WriteBody body;
    if (parsed.is_object()) {
        body.row_count = 1;
    } else if (parsed.is_array() && allow_array) {
        // Rows are checked before their keys are collected. An empty array passes, with no rows
        // and no columns.
        for (const auto& row : parsed)
            if (!row.is_object()) invalid("All array elements must be JSON objects (one per row)");
        body.row_count = parsed.size();
    } else {
        invalid(allow_array ? "The body must be a JSON object or an array of objects"
                            : "The body must be a JSON object");
    }

    // The list replaces the body's keys: with columns=a, the body {"a":1,"b":2} yields just a, and
    // b is not even looked up.
    if (columns_param) {
        for (const auto& name : *columns_param) add_column(body.columns, known_column(table, name));
    } else {
        auto collect = [&](const nlohmann::json& row) {
            for (const auto& item : row.items()) add_column(body.columns, known_column(table, item.key()));
        };
        // Rows may differ in their keys: [{"a":1},{"b":2}] gives the columns a and b.
        if (parsed.is_object())
            collect(parsed);
        else
            for (const auto& row : parsed) collect(row);
    }
    // The original text goes to the database, so that every value arrives exactly as sent.
    body.rows_json = parsed.is_object() && allow_array ? "[" + std::string(text) + "]" : std::string(text);
    return body;
}

}  // namespace slatewise::backend

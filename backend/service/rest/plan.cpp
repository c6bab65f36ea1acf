/*
 * Turns a described request into a plan: the statement, the shape of its result and the status for
 * success. Reads go straight to the select builder. Writes have their body checked first and stop
 * with `run` false when there is nothing to write.
 */
#include "service/rest/plan.hpp"

#include "service/rest/body.hpp"
#include "service/rest/sql.hpp"

namespace slatewise::backend {

TablePlan plan_table_request(const TableRequest& request, const TableInfo& table, std::int64_t max_rows) {
    TablePlan plan;
    const QuerySpec& query = request.query;
    const bool representation = request.preferences.representation;
    switch (request.action) {
        case TableAction::read:
            plan.statement = build_select(table, query, max_rows, request.single_object);
            plan.shape = ResultShape::rows;
            plan.single_object = request.single_object;
            plan.offset = query.offset.value_or(0);
            plan.status = 200;
            return plan;
        case TableAction::insert: {
            WriteBody body = parse_write_body(table, request.body, true, query.body_columns);
            plan.status = 201;
            plan.shape = representation ? ResultShape::written : ResultShape::none;
            // An empty array still succeeds with 201. The shape goes back to `none` even if the
            // rows were asked for, since no result will exist to read them from. The test counts
            // rows, not columns: [{}] is one row and does reach build_insert.
            if (body.row_count == 0) {
                plan.run = false;
                plan.shape = ResultShape::none;
                return plan;
            }
            plan.statement = build_insert(table, body.columns, std::move(body.rows_json), request.preferences.conflict,
                                          query.on_conflict, query, representation);
            return plan;
        }
        case TableAction::update: {
            // Parsed before the filter test, so a bad body is reported ahead of a missing filter.
            WriteBody body = parse_write_body(table, request.body, false, std::nullopt);
            // An update must say which rows; a bare update of a whole table is refused.
            if (query.filters.empty())
                throw RequestError(
                    {"21000", "UPDATE requires a WHERE clause", nullptr, "add a filter such as id=eq.1"});
            plan.status = representation ? 200 : 204;
            plan.shape = representation ? ResultShape::written : ResultShape::none;
            // The body {} sets no column. The status becomes 204 even where 200 was chosen above,
            // because no body follows.
            if (body.columns.empty()) {
                plan.run = false;
                plan.status = 204;
                plan.shape = ResultShape::none;
                return plan;
            }
            plan.statement = build_update(table, body.columns, std::move(body.rows_json), query, representation);
            return plan;
        }
    }
    return plan;
}

}  // namespace slatewise::backend

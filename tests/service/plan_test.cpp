// The table API's first two steps as pure functions: an HTTP request becomes a description, the
// description a plan (statement, parameters and how the answer is made). No database.
#include <gtest/gtest.h>

#include "service/rest/plan.hpp"
#include "service/rest/request.hpp"

using namespace slatewise::backend;

namespace {

// Only class_id has its last field set, and the upsert cases expect that same column as the
// conflict target although their queries name none. The table has just these two columns, so a
// case naming another, such as password, tests the refusal.
TableInfo rosters() {
    TableInfo table;
    table.name = "rosters";
    table.quoted = "public.rosters";
    table.columns = {{"class_id", "class_id", "text", true}, {"student_names", "student_names", "text", false}};
    return table;
}

// Takes the query as URL text and runs it through parse_query, so the cases also depend on that
// decoding. The path is fixed, and the tests pass the table name to describe_table_request
// themselves.
HttpRequest http(std::string method, std::string query, Pairs headers = {}, std::string body = {}) {
    HttpRequest request;
    request.method = std::move(method);
    request.path = "/rest/v1/rosters";
    request.query = parse_query(query);
    request.headers = std::move(headers);
    request.body = std::move(body);
    return request;
}

const Pairs kJson = {{"content-type", "application/json"}};

struct PlanCase {
    const char* name;
    HttpRequest request;
    std::string sql_part;       // must appear in the statement
    std::vector<Param> params;  // the statement's parameters, in order
    ResultShape shape;
    int status;
    bool single_object = false;
    std::int64_t offset = 0;
};

void PrintTo(const PlanCase& c, std::ostream* out) { *out << c.name; }

class Plans : public ::testing::TestWithParam<PlanCase> {};

TEST_P(Plans, FollowFromTheRequest) {
    const PlanCase& c = GetParam();
    // The 1000 is the cap on rows: it becomes the limit when a request names none and replaces a
    // larger one, so limit=5000 binds "1000".
    TablePlan plan = plan_table_request(describe_table_request(c.request, "rosters"), rosters(), 1000);
    EXPECT_TRUE(plan.run);
    // Only a fragment of the SQL is compared, so wording outside it may change freely, while the
    // parameters must match in full and in order.
    EXPECT_NE(plan.statement.sql.find(c.sql_part), std::string::npos) << plan.statement.sql;
    EXPECT_EQ(plan.statement.params, c.params) << plan.statement.sql;
    EXPECT_EQ(plan.shape, c.shape);
    EXPECT_EQ(plan.status, c.status);
    EXPECT_EQ(plan.single_object, c.single_object);
    EXPECT_EQ(plan.offset, c.offset);
}

// Limits and the values of eq, in and ilike filters are bound as parameters, not written into the
// SQL. Range "20-29" is inclusive, so it binds limit 29 - 20 + 1 = 10 and offset 20; an explicit
// limit=3 discards the whole header, leaving offset 0. A single inserted object is wrapped into an
// array, whereas an update keeps its object as the first parameter, ahead of the filter value.
// Writes give back no rows unless the prefer header asks for the representation, which also turns
// an update's 204 into 200.
INSTANTIATE_TEST_SUITE_P(
    TableApi, Plans,
    ::testing::Values(
        PlanCase{"select_all",
                 http("GET", "select=*"),
                 "select * from public.rosters limit $1",
                 {"1000"},
                 ResultShape::rows,
                 200},
        PlanCase{"select_columns_and_eq_single",
                 http("GET", "select=student_names&class_id=eq.8a", {{"accept", "application/vnd.pgrst.object+json"}}),
                 "select student_names from public.rosters where class_id = $1 limit $2",
                 {"8a", "1000"},
                 ResultShape::rows,
                 200,
                 true},
        PlanCase{"negated_in_and_is",
                 http("GET", "class_id=not.in.(8a,8b)&student_names=is.null"),
                 "where not (class_id in ($1, $2)) and student_names is null",
                 {"8a", "8b", "1000"},
                 ResultShape::rows,
                 200},
        PlanCase{"like_with_star",
                 http("GET", "student_names=ilike.*ada*"),
                 "student_names::text ilike $1",
                 {"%ada%", "1000"},
                 ResultShape::rows,
                 200},
        PlanCase{"order_limit_offset",
                 http("GET", "order=class_id.desc.nullslast&limit=5&offset=10"),
                 "order by class_id desc nulls last limit $1 offset $2",
                 {"5", "10"},
                 ResultShape::rows,
                 200,
                 false,
                 10},
        PlanCase{"range_header",
                 http("GET", "select=*", {{"range", "20-29"}}),
                 "limit $1 offset $2",
                 {"10", "20"},
                 ResultShape::rows,
                 200,
                 false,
                 20},
        PlanCase{"limit_wins_over_range",
                 http("GET", "limit=3", {{"range", "20-29"}}),
                 "limit $1",
                 {"3"},
                 ResultShape::rows,
                 200},
        PlanCase{"limit_capped", http("GET", "limit=5000"), "limit $1", {"1000"}, ResultShape::rows, 200},
        PlanCase{"insert_empty_prefer",
                 http("POST", "", {{"content-type", "application/json"}, {"prefer", ""}}, R"({"class_id":"8a"})"),
                 "insert into public.rosters (class_id) select class_id from json_populate_recordset",
                 {R"([{"class_id":"8a"}])"},
                 ResultShape::none,
                 201},
        PlanCase{"upsert_merge",
                 http("POST", "", {{"content-type", "application/json"}, {"prefer", "resolution=merge-duplicates"}},
                      R"({"class_id":"8a","student_names":"A"})"),
                 "on conflict (class_id) do update set student_names = excluded.student_names",
                 {R"([{"class_id":"8a","student_names":"A"}])"},
                 ResultShape::none,
                 201},
        PlanCase{"upsert_ignore_with_representation",
                 http("POST", "select=class_id",
                      {{"content-type", "application/json"},
                       {"prefer", "return=representation, resolution=ignore-duplicates"}},
                      R"({"class_id":"8a"})"),
                 "on conflict (class_id) do nothing returning class_id",
                 {R"([{"class_id":"8a"}])"},
                 ResultShape::written,
                 201},
        PlanCase{"insert_of_an_empty_row_binds_its_body",
                 http("POST", "", kJson, "{}"),
                 "insert into public.rosters select from json_array_elements($1::json)",
                 {"[{}]"},
                 ResultShape::none,
                 201},
        PlanCase{"update",
                 http("PATCH", "class_id=eq.8a", kJson, R"({"student_names":"B"})"),
                 "set student_names = _body.student_names",
                 {R"({"student_names":"B"})", "8a"},
                 ResultShape::none,
                 204},
        PlanCase{
            "update_with_representation",
            http("PATCH", "class_id=eq.8a", {{"content-type", "application/json"}, {"prefer", "return=representation"}},
                 R"({"student_names":"B"})"),
            "returning _target.*",
            {R"({"student_names":"B"})", "8a"},
            ResultShape::written,
            200}));

struct RefusalCase {
    const char* name;
    HttpRequest request;
    std::string code;
    int status;
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class Refusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusals, AreTypedErrorsWithTheirStatus) {
    const RefusalCase& c = GetParam();
    try {
        // A refusal may come from either step, so both run inside the try block.
        plan_table_request(describe_table_request(c.request, "rosters"), rosters(), 1000);
        // Reached only if nothing was thrown; without it a wrongly accepted request would pass in
        // silence.
        ADD_FAILURE() << "planned a request that must be refused";
    } catch (const RequestError& error) {
        EXPECT_EQ(error.error.code, c.code) << error.error.message;
        EXPECT_EQ(table_error_status(error.error, false), c.status) << error.error.message;
    }
}

// The code alone does not fix the status: PGRST107 is 406 for an accept type and 415 for a body
// type, so the error must carry something that tells them apart. An unknown column gives 42703 in
// select but PGRST204 in a body, both without asking a database. An update needs a filter, since
// without one it would reach every row, and its body must be one object, not an array.
INSTANTIATE_TEST_SUITE_P(
    TableApi, Refusals,
    ::testing::Values(
        RefusalCase{"other_schema", http("GET", "", {{"accept-profile", "auth"}}), "PGRST106", 406},
        RefusalCase{"not_json_accept", http("GET", "", {{"accept", "text/csv"}}), "PGRST107", 406},
        RefusalCase{"write_without_json_type", http("POST", "", {{"content-type", "text/plain"}}, "{}"), "PGRST107",
                    415},
        RefusalCase{"delete", http("DELETE", "class_id=eq.8a"), "PGRST117", 405},
        RefusalCase{"unknown_operator", http("GET", "class_id=zz.8a"), "PGRST100", 400},
        RefusalCase{"unknown_column", http("GET", "select=password"), "42703", 400},
        RefusalCase{"unknown_body_column", http("POST", "", kJson, R"({"nope":1})"), "PGRST204", 400},
        RefusalCase{"update_without_filter", http("PATCH", "", kJson, R"({"student_names":"B"})"), "21000", 400},
        RefusalCase{"update_with_array", http("PATCH", "class_id=eq.8a", kJson, R"([{"student_names":"B"}])"),
                    "PGRST102", 400}));

TEST(Plans, NothingToRunWhenThereIsNothingToWrite) {
    // The literals decay to const char* when the tuples are deduced, giving both the same type, as
    // the braced list in a range-based for needs.
    for (auto [method, query, body, status] :
         {std::tuple{"POST", "", "[]", 201}, std::tuple{"PATCH", "class_id=eq.8a", "{}", 204}}) {
        // An empty array has no rows and an empty object sets no columns, so run is false, yet the
        // status is that of a successful write: 201 or 204. A POST of {} differs: it means one row
        // without values and is run.
        TablePlan plan =
            plan_table_request(describe_table_request(http(method, query, kJson, body), "rosters"), rosters(), 1000);
        EXPECT_FALSE(plan.run) << method;
        EXPECT_EQ(plan.status, status) << method;
    }
}

TEST(ErrorStatus, ComesFromTheCodeInOnePlace) {
    struct Case {
        const char* code;
        bool anonymous;
        int status;
    };
    // For 42501, a missing privilege, an anonymous caller gets 401 because signing in could help,
    // while a known one gets 403. PT429 yields the number in its own name, and 57P01, a server
    // shutdown, becomes 503 rather than the 500 of an internal error.
    for (const auto& c : {Case{"42501", true, 401}, Case{"42501", false, 403}, Case{"PGRST116", false, 406},
                          Case{"23505", false, 409}, Case{"23514", false, 400}, Case{"PT429", false, 429},
                          Case{"PGRST301", false, 401}, Case{"57P01", false, 503}, Case{"XX000", false, 500}})
        EXPECT_EQ(table_error_status({c.code, "m"}, c.anonymous), c.status) << c.code;
}

}  // namespace

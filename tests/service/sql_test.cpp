/*
 * Builds statements from parsed requests and inspects their text and parameters, with no database
 * involved. Each test starts from the same small table description, passes a query through
 * build_select(), build_insert() or build_update(), and looks for fragments of SQL. The checks
 * hold two lines apart: values go into the parameters, while names must be found in the table and
 * are written in its quoted spelling.
 */
#include <gtest/gtest.h>

#include "service/rest/sql.hpp"

using namespace slatewise::backend;

namespace {

TableInfo rosters() {
    TableInfo table;
    table.name = "rosters";
    table.quoted = "public.rosters";
    // Only class_id is marked true, and the upsert test relies on that to find its conflict
    // target. The third column has quotes in its name, so its plain and quoted spellings differ:
    // inner quotes are doubled and the whole is wrapped in quotes.
    table.columns = {{"class_id", "class_id", "text", true},
                     {"student_names", "student_names", "text", false},
                     {"odd \"name\"", "\"odd \"\"name\"\"\"", "text", false}};
    return table;
}

std::string error_code(const RequestError& error) { return error.error.code; }

// Whatever a request holds, its values travel as parameters: none of them may show up in the SQL text.
TEST(SqlBuilder, ValuesOnlyEverTravelAsParameters) {
    const char* hostile[] = {"8a'; drop table rosters; --", "1)) or ((1", "\") or true --", "x' or '1'='1"};
    for (const char* value : hostile) {
        QuerySpec parsed;
        std::string listed;  // the value as one quoted item of an in.() list
        // Quotes and backslashes get a backslash, so that the list parser reads the value as one
        // item. Without it, the value starting with a quote would end the item early.
        for (char c : std::string(value)) listed += (c == '"' || c == '\\') ? std::string("\\") + c : std::string(1, c);
        parsed.filters = {parse_filter("class_id", std::string("eq.") + value),
                          parse_filter("student_names", "in.(a,\"" + listed + "\")")};
        Statement statement = build_select(rosters(), parsed, 1000, false);
        EXPECT_EQ(statement.sql.find(value), std::string::npos) << statement.sql;
        // The whole value must be a parameter, so a builder that merely dropped the filters would
        // fail here.
        EXPECT_NE(std::find(statement.params.begin(), statement.params.end(), Param(value)), statement.params.end());
    }
}

TEST(SqlBuilder, UsesOnlyTheCatalogueSpellingOfNames) {
    QuerySpec parsed;
    parsed.columns = {"odd \"name\""};
    parsed.filters = {parse_filter("class_id", "eq.8a")};
    Statement statement = build_select(rosters(), parsed, 1000, false);
    EXPECT_NE(statement.sql.find("\"odd \"\"name\"\"\""), std::string::npos) << statement.sql;
    EXPECT_NE(statement.sql.find("from public.rosters"), std::string::npos) << statement.sql;
}

TEST(SqlBuilder, RefusesNamesOutsideTheTable) {
    struct Case {
        const char* what;
        std::function<void()> build;
    };
    const Case cases[] = {
        {"select",
         [] {
             QuerySpec s;
             s.columns = {"password"};
             build_select(rosters(), s, 10, false);
         }},
        {"filter",
         [] {
             QuerySpec s;
             s.filters = {parse_filter("email", "eq.x")};
             build_select(rosters(), s, 10, false);
         }},
        {"order",
         [] {
             QuerySpec s;
             s.order = parse_order("secret.desc");
             build_select(rosters(), s, 10, false);
         }},
        {"conflict target",
         [] {
             QuerySpec s;
             // The inserted column is known, which leaves the conflict target as the one name to
             // refuse.
             build_insert(rosters(), {rosters().find("class_id")}, "[]", Conflict::merge, {"nope"}, s, false);
         }},
    };
    for (const auto& c : cases) {
        try {
            c.build();
            // Reached only if no exception came; the loop still goes on to the other cases.
            ADD_FAILURE() << c.what << " with an unknown column was built";
        } catch (const RequestError& error) {
            EXPECT_EQ(table_error_status(error.error, false), 400) << c.what;
            EXPECT_EQ(error_code(error), "42703") << c.what;
        }
    }
}

TEST(SqlBuilder, CapsRowsAtTheLimitSetting) {
    struct Case {
        std::optional<std::int64_t> requested;
        std::string sent;
    };
    // The smaller of request and setting wins: no limit gives 1000, 5 stays 5, and 5000 is cut to
    // 1000.
    for (const auto& c : {Case{std::nullopt, "1000"}, Case{5, "5"}, Case{5000, "1000"}}) {
        QuerySpec parsed;
        parsed.limit = c.requested;
        Statement statement = build_select(rosters(), parsed, 1000, false);
        // The limit is the last parameter and travels as text.
        EXPECT_EQ(statement.params.back(), Param(c.sent));
    }
}

TEST(SqlBuilder, UpsertMergesOnThePrimaryKeyWithoutRewritingIt) {
    TableInfo table = rosters();
    QuerySpec parsed;
    Statement statement =
        build_insert(table, {table.find("class_id"), table.find("student_names")},
                     R"([{"class_id":"8a","student_names":"A"}])", Conflict::merge, {}, parsed, false);
    EXPECT_NE(statement.sql.find("on conflict (class_id) do update set student_names = excluded.student_names"),
              std::string::npos)
        << statement.sql;
    EXPECT_EQ(statement.sql.find("class_id = excluded"), std::string::npos) << statement.sql;
    // Two columns but one parameter: the rows travel together as a single JSON text.
    EXPECT_EQ(statement.params.size(), 1u);
}

TEST(SqlBuilder, UpdateFiltersQualifyTheTargetRow) {
    TableInfo table = rosters();
    QuerySpec parsed;
    parsed.filters = {parse_filter("class_id", "eq.8a")};
    Statement statement = build_update(table, {table.find("student_names")}, R"({"student_names":"x"})", parsed, false);
    // The JSON body takes $1, so the filter's value is $2.
    EXPECT_NE(statement.sql.find("where _target.class_id = $2"), std::string::npos) << statement.sql;
}

}  // namespace

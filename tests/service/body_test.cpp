/*
 * Feeds JSON write bodies to parse_write_body and compares what comes out: the columns, the row
 * count and the JSON text for an accepted body, or the status and code for a refused one. The
 * table of bodies drives one parameterised test, and a single test after it covers the exact text.
 * The catalogue entry is built by hand, so no database is needed.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "service/rest/body.hpp"
#include "service/rest/query.hpp"

using namespace slatewise::backend;

namespace {

// Only id gets true as its last field. All columns are integers, yet the case "vote" sends the
// string "8a" for class_id and is accepted, so value types are not checked at this stage.
TableInfo class_moods() {
    TableInfo table;
    table.name = "class_moods";
    table.quoted = "public.class_moods";
    for (const char* name : {"id", "class_id", "good_votes", "ok_votes", "bad_votes"})
        table.columns.push_back({name, name, "integer", std::string(name) == "id"});
    return table;
}

// The code is compared only for refused bodies, columns and rows only for accepted ones. Without
// columns_param the columns come from the keys of the body.
struct BodyCase {
    const char* name;
    const char* body;
    bool allow_array;
    std::optional<std::vector<std::string>> columns_param;
    int status;        // 0: accepted
    const char* code;  // error code when refused
    std::vector<std::string> columns;
    std::size_t rows;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const BodyCase& c, std::ostream* out) { *out << c.name; }

class WriteBodies : public ::testing::TestWithParam<BodyCase> {};

TEST_P(WriteBodies, AreCheckedBeforeTheDatabase) {
    const BodyCase& c = GetParam();
    TableInfo table = class_moods();
    // One level past the cap: the database would run out of stack parsing it.
    std::string text = std::string(c.name) == "nested_too_deep"
                           ? R"({"class_id":)" + std::string(257, '[') + std::string(257, ']') + "}"
                           : c.body;
    // Both ways out check the status, so a wrongly accepted body fails in the try block and a
    // wrongly refused one in the handler. An exception of another type is not caught and fails the
    // test.
    try {
        WriteBody body = parse_write_body(table, text, c.allow_array, c.columns_param);
        ASSERT_EQ(c.status, 0) << "accepted a body that must be refused";
        std::vector<std::string> names;
        for (const auto* column : body.columns) names.push_back(column->name);
        std::vector<std::string> expected = c.columns;
        // Both lists are sorted because the order of the columns is not part of what is checked.
        std::sort(names.begin(), names.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names, expected);
        EXPECT_EQ(body.row_count, c.rows);
        // Where arrays are allowed, a single object comes back as an array of one row; for an
        // update it stays an object.
        auto rows = nlohmann::json::parse(body.rows_json);
        EXPECT_EQ(rows.is_array(), c.allow_array) << body.rows_json;
    } catch (const RequestError& error) {
        ASSERT_NE(c.status, 0) << "refused a good body: " << error.error.message;
        EXPECT_EQ(table_error_status(error.error, false), c.status);
        EXPECT_EQ(error.error.code, c.code);
    }
}

// Rows with different keys yield the union of them: {class_id, good_votes} and {class_id,
// bad_votes} give three columns. With a columns list the extra key "junk" is ignored, while
// without one an unknown key is refused, as is an unknown name in the list itself. An empty array
// is accepted with no columns and no rows.
const BodyCase kBodies[] = {
    {"vote",
     R"({"class_id":"8a","good_votes":1,"ok_votes":0,"bad_votes":0})",
     true,
     std::nullopt,
     0,
     "",
     {"class_id", "good_votes", "ok_votes", "bad_votes"},
     1},
    {"rows_with_different_keys",
     R"([{"class_id":"8a","good_votes":1},{"class_id":"8b","bad_votes":1}])",
     true,
     std::nullopt,
     0,
     "",
     {"class_id", "good_votes", "bad_votes"},
     2},
    {"columns_parameter_decides",
     R"([{"class_id":"8a","good_votes":1,"junk":3}])",
     true,
     std::vector<std::string>{"class_id", "good_votes"},
     0,
     "",
     {"class_id", "good_votes"},
     1},
    {"update_object", R"({"good_votes":1})", false, std::nullopt, 0, "", {"good_votes"}, 1},
    {"empty_array", "[]", true, std::nullopt, 0, "", {}, 0},
    {"malformed", R"({"class_id":"8a",)", true, std::nullopt, 400, "PGRST102", {}, 0},
    {"empty", "", true, std::nullopt, 400, "PGRST102", {}, 0},
    {"number_out_of_range", R"({"good_votes":1e400})", true, std::nullopt, 400, "PGRST102", {}, 0},
    {"nested_too_deep", "", true, std::nullopt, 400, "PGRST102", {}, 0},
    {"not_utf8", "{\"class_id\":\"\xff\"}", true, std::nullopt, 400, "PGRST102", {}, 0},
    {"scalar", "42", true, std::nullopt, 400, "PGRST102", {}, 0},
    {"array_of_scalars", "[1,2]", true, std::nullopt, 400, "PGRST102", {}, 0},
    {"array_for_update", R"([{"good_votes":1}])", false, std::nullopt, 400, "PGRST102", {}, 0},
    {"unknown_column", R"({"class_id":"8a","password":"x"})", true, std::nullopt, 400, "PGRST204", {}, 0},
    {"sql_as_column",
     R"({"class_id) values ('x'); drop table class_moods; --":1})",
     true,
     std::nullopt,
     400,
     "PGRST204",
     {},
     0},
    {"unknown_in_columns_parameter",
     R"({"class_id":"8a"})",
     true,
     std::vector<std::string>{"class_id", "nope"},
     400,
     "PGRST204",
     {},
     0},
};

// The case name becomes part of the test name, so it has to be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Bodies, WriteBodies, ::testing::ValuesIn(kBodies),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WriteBodyText, ReachesTheDatabaseAsSent) {
    // Re-serialised, this number would lose digits; the original text is kept.
    const char* text = R"({"class_id": 123456789012345678901234567890})";
    WriteBody body = parse_write_body(class_moods(), text, true, std::nullopt);
    // Only the two brackets are added; even the space after the colon survives.
    EXPECT_EQ(body.rows_json, std::string("[") + text + "]");
}

}  // namespace

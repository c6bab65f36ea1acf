/*
 * Exercises the parsers that turn a table request's URL text into structured columns, filters,
 * ordering and paging. parse_query first splits and decodes the string into ordered pairs;
 * parse_query_spec then sorts those pairs into options and filters, and the value parsers for
 * select, filter expressions and order are also tested alone. Unsupported forms must throw a
 * RequestError instead of being ignored, whereas a faulty Range header yields an empty optional
 * and a broken percent escape stays as text.
 */
#include <gtest/gtest.h>

#include "service/http/types.hpp"
#include "service/rest/query.hpp"

using namespace slatewise::backend;

namespace {

std::string error_code(const RequestError& error) { return error.error.code; }

TEST(QueryString, DecodesFormEncodingAndKeepsRepeatsInOrder) {
    Pairs pairs =
        parse_query("select=student_names%2Cclass_id&class_id=eq.8a&note=a+b%20c&id=gt.1&id=lt.9&flag&bad=%zz%4");
    // Both + and %20 become a space, while %zz and the cut-off %4 stay as they are. The two id
    // pairs must both survive, since together they form a range.
    Pairs expected = {{"select", "student_names,class_id"},
                      {"class_id", "eq.8a"},
                      {"note", "a b c"},
                      {"id", "gt.1"},
                      {"id", "lt.9"},
                      {"flag", ""},
                      {"bad", "%zz%4"}};
    EXPECT_EQ(pairs, expected);
}

struct SelectCase {
    const char* text;
    std::vector<std::string> columns;  // empty with ok: every column
    bool ok;
};

TEST(Select, AcceptsStarAndColumnListsOnly) {
    // The last two entries name a column twice. Quotes do not make a name different, so id and
    // "id" clash just as two bare names do.
    const SelectCase cases[] = {
        {"*", {}, true},
        {"", {}, true},
        {"student_names", {"student_names"}, true},
        {"id,email,has_buzzer", {"id", "email", "has_buzzer"}, true},
        {"\"odd name\",id", {"odd name", "id"}, true},
        {"\"has \\\"quote\\\"\"", {"has \"quote\""}, true},
        {"*,id", {}, false},
        {"alias:id", {}, false},
        {"id::text", {}, false},
        {"profiles(*)", {}, false},
        {"data->field", {}, false},
        {"id,", {}, false},
        {"\"unterminated", {}, false},
        {"id;drop table profiles", {}, false},
        {"note_text,note_text", {}, false},
        {"id,\"id\"", {}, false},
    };
    for (const auto& c : cases) {
        if (c.ok) {
            EXPECT_EQ(parse_select(c.text), c.columns) << c.text;
        } else {
            try {
                parse_select(c.text);
                ADD_FAILURE() << "accepted " << c.text;
            } catch (const RequestError& error) {
                EXPECT_EQ(table_error_status(error.error, false), 400) << c.text;
                EXPECT_EQ(error_code(error), "PGRST100") << c.text;
            }
        }
    }
}

struct FilterCase {
    const char* expression;
    bool negated;
    const char* op;
    std::vector<std::string> values;
};

// A leading "not." only sets the negation; the text up to the next dot is the operator and the
// rest is the value, so "eq.a.b.c" gives "a.b.c". The star of like becomes %, the word after "is."
// is lowered, and quotes keep a comma inside one list item. "eq." holds one empty value, but
// "in.()" holds none.
TEST(Filter, ParsesEachSupportedOperator) {
    const FilterCase cases[] = {
        {"eq.8a", false, "eq", {"8a"}},
        {"eq.", false, "eq", {""}},
        {"eq.a.b.c", false, "eq", {"a.b.c"}},
        {"eq.1' or '1'='1", false, "eq", {"1' or '1'='1"}},
        {"neq.x", false, "neq", {"x"}},
        {"gte.5", false, "gte", {"5"}},
        {"not.lt.5", true, "lt", {"5"}},
        {"like.*ann*", false, "like", {"%ann%"}},
        {"ilike.A*", false, "ilike", {"A%"}},
        {"is.NULL", false, "is", {"null"}},
        {"not.is.true", true, "is", {"true"}},
        {"in.(8a,8b)", false, "in", {"8a", "8b"}},
        {"in.(\"a,b\",c)", false, "in", {"a,b", "c"}},
        {"in.()", false, "in", {}},
    };
    for (const auto& c : cases) {
        Filter filter = parse_filter("class_id", c.expression);
        EXPECT_EQ(filter.negated, c.negated) << c.expression;
        EXPECT_EQ(filter.op, c.op) << c.expression;
        EXPECT_EQ(filter.values, c.values) << c.expression;
    }
}

TEST(Filter, RefusesWhatItDoesNotServe) {
    const std::pair<const char*, const char*> cases[] = {
        {"id", "8a"},      // no operator
        {"id", "cs.{1}"},  // operator not served
        {"id", "fts.word"},
        {"id", "not.8a"},
        {"id", "is.maybe"},
        {"id", "in.8a,8b"},  // list without parentheses
        {"id", "in.(\"open"},
        {"id::text", "eq.1"},  // cast in the column
        {"data->>x", "eq.1"},  // JSON path
        {"id; drop table x", "eq.1"},
    };
    for (const auto& [column, expression] : cases) {
        EXPECT_THROW(parse_filter(column, expression), RequestError) << column << "=" << expression;
    }
    using namespace std::string_literals;
    // The s suffix is needed: as a plain literal the text would end at the NUL, and "eq.a" is a
    // valid filter.
    EXPECT_THROW(parse_filter("id", "eq.a\0b"s), RequestError) << "a NUL would cut the value short in libpq";
}

TEST(Order, ParsesDirectionsAndNulls) {
    auto order = parse_order("class_id,id.desc,good_votes.asc.nullsfirst,ok_votes.nullslast");
    ASSERT_EQ(order.size(), 4u);
    EXPECT_TRUE(order[0].ascending);
    // An empty optional means the request did not say where nulls go, which differs from false, an
    // explicit nullslast.
    EXPECT_FALSE(order[0].nulls_first.has_value());
    EXPECT_FALSE(order[1].ascending);
    EXPECT_EQ(order[2].nulls_first, std::optional<bool>(true));
    EXPECT_EQ(order[3].nulls_first, std::optional<bool>(false));
    for (const char* bad : {"id.up", "id.desc.asc", "id.nullsfirst.nullslast", "id desc", "f(x)"})
        EXPECT_THROW(parse_order(bad), RequestError) << bad;
}

TEST(QuerySpec, SplitsOptionsFromFilters) {
    QuerySpec parsed =
        parse_query_spec(parse_query("select=id%2Cemail&id=eq.5&apikey=k&order=id.desc&limit=10&offset=20&on_conflict="
                                     "id&columns=%22id%22%2C%22email%22"));
    EXPECT_EQ(parsed.columns, (std::vector<std::string>{"id", "email"}));
    // Only id may remain: if apikey were not set aside, the key would be treated as a filter on a
    // column of that name.
    ASSERT_EQ(parsed.filters.size(), 1u);
    EXPECT_EQ(parsed.filters[0].column, "id");
    EXPECT_EQ(parsed.limit, 10);
    EXPECT_EQ(parsed.offset, 20);
    EXPECT_EQ(parsed.on_conflict, (std::vector<std::string>{"id"}));
    EXPECT_EQ(parsed.body_columns, (std::optional<std::vector<std::string>>{{"id", "email"}}));
}

TEST(QuerySpec, RefusesUnservedForms) {
    // limit=99999999999999 fits in 64 bits, so a ceiling below overflow must refuse it; a modest
    // excess such as 5000 is capped in planning instead.
    for (const char* query : {"or=(id.eq.1,id.eq.2)", "and=(id.eq.1)", "limit=-1", "limit=ten", "offset=1.5",
                              "rel.limit=5", "select=id&select=email", "limit=99999999999999"}) {
        EXPECT_THROW(parse_query_spec(parse_query(query)), RequestError) << query;
    }
}

TEST(RangeHeader, GivesOffsetAndLimit) {
    using Range = std::optional<std::pair<std::int64_t, std::optional<std::int64_t>>>;
    // Both ends are inclusive, so "0-9" asks for 9 - 0 + 1 = 10 rows. An open end, "5-", leaves
    // the limit unset instead of making the header invalid.
    EXPECT_EQ(parse_range_header("0-9"), Range(std::make_pair(0, std::optional<std::int64_t>(10))));
    EXPECT_EQ(parse_range_header("5-"), Range(std::make_pair(5, std::optional<std::int64_t>())));
    for (const char* bad : {"9-0", "a-b", "", "-5", "items=0-9"}) EXPECT_EQ(parse_range_header(bad), Range()) << bad;
}

}  // namespace

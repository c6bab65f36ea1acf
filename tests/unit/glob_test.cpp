/*
 * Checks wildcard matching by compiling each row's pattern and comparing its answer for one
 * subject with the expected one. A pattern has to cover the whole subject, and a malformed one is
 * refused when it is constructed.
 */
#include <gtest/gtest.h>

#include "core/permissions/glob.hpp"

namespace slatewise {
namespace {

struct GlobCase {
    const char* pattern;
    const char* subject;
    bool matches;
};

class GlobMatch : public ::testing::TestWithParam<GlobCase> {};

TEST_P(GlobMatch, AnswersAsExpected) {
    const GlobCase& c = GetParam();
    EXPECT_EQ(GlobPattern(c.pattern).matches(c.subject), c.matches) << c.pattern << " vs " << c.subject;
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, GlobMatch,
    ::testing::Values(GlobCase{"main", "main", true}, GlobCase{"main", "main2", false}, GlobCase{"main", "mai", false},
                      GlobCase{"main", "Main", false}, GlobCase{"", "", true}, GlobCase{"", "a", false},
                      GlobCase{"*", "", true}, GlobCase{"*", "anything at all", true}, GlobCase{"ma*", "main", true},
                      GlobCase{"*in", "main", true}, GlobCase{"*in", "mainly", false}, GlobCase{"m?in", "main", true},
                      GlobCase{"m?in", "min", false}, GlobCase{"?", "\xC3\xA9", true},  // one two-byte character
                      GlobCase{"??", "\xC3\xA9", false},
                      GlobCase{"a*b*c", "axxbyybzzc", true},  // needs the star to give back
                      GlobCase{"a*b*c", "axxbyybzz", false}, GlobCase{"*a*a*", "banana", true},
                      GlobCase{"*x*x*", "banana", false}, GlobCase{"\\*", "*", true}, GlobCase{"\\*", "a", false},
                      GlobCase{"\\?", "?", true}, GlobCase{"\\?", "a", false},
                      GlobCase{"https://school.example/*", "https://school.example/report", true},
                      GlobCase{"https://school.example/*", "https://school.example.evil/x", false}));

TEST(GlobPattern, RefusesATrailingEscape) {
    // In memory this pattern ends in a single backslash with nothing after it to escape. The one
    // below ends in two, which is an escaped backslash.
    EXPECT_THROW(GlobPattern("main\\"), PatternError);
    EXPECT_NO_THROW(GlobPattern("main\\\\"));
}

}  // namespace
}  // namespace slatewise

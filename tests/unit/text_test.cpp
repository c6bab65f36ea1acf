// UTF-8 repair (maximal subparts become U+FFFD) and percent-decoding.
#include <gtest/gtest.h>

#include "core/text.hpp"

namespace slatewise {
namespace {

constexpr const char* R = "\uFFFD";

TEST(Text, Utf8LossyReplacesEachMaximalInvalidSubpart) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain ascii", "plain ascii"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\x92", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\x92"},
        {"a\xFF"
         "b",
         std::string("a") + R + "b"},
        {"\xC3", R},      // cut short at the end
        {"\xE2\x82", R},  // two bytes of a three-byte sequence: one subpart
        {"\xE2\x82x", std::string(R) + "x"},
        {"\xC0\xAF", std::string(R) + R},                  // overlong: C0 never starts a sequence
        {"\xE0\x80\xAF", std::string(R) + R + R},          // overlong three-byte form
        {"\xED\xA0\x80", std::string(R) + R + R},          // surrogate
        {"\xF4\x90\x80\x80", std::string(R) + R + R + R},  // above U+10FFFF
        {"\xF0\x9F\x8E", R},
        {"\x80\x80", std::string(R) + R},  // lone continuation bytes
        {std::string("nul\0ok", 6), std::string("nul\0ok", 6)},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
}

TEST(Text, PercentDecoding) {
    const struct {
        const char* in;
        std::string out;
    } cases[] = {
        {"%64ashboard", "dashboard"},
        {"%2f%2F", "//"},
        {"a%20b", "a b"},
        {"%", "%"},
        {"%4", "%4"},
        {"%zz", "%zz"},
        {"%%41", "%A"},
        {"100%", "100%"},
        {"%00", std::string(1, '\0')},
        {"%C3%A9", "\xC3\xA9"},
        {"+", "+"},
    };
    for (const auto& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace slatewise

/*
 * Checks the Z85 codec, which writes four bytes as five printable characters, and the invoke keys
 * whose text uses it. Fixed vectors and refusals pin the codec's exact output and limits, while
 * round trips cover longer input. The key tests decode generated text to measure it, so a broken
 * decoder fails them too.
 */
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "core/permissions/invoke_key.hpp"
#include "core/permissions/z85.hpp"

namespace slatewise {
namespace {

TEST(Z85, EncodesTheReferenceVector) {
    const std::vector<std::uint8_t> bytes = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
    EXPECT_EQ(z85_encode(bytes), "HelloWorld");
    EXPECT_EQ(z85_decode("HelloWorld"), bytes);
}

TEST(Z85, EncodesTheExtremes) {
    EXPECT_EQ(z85_encode(std::vector<std::uint8_t>{0, 0, 0, 0}), "00000");
    EXPECT_EQ(z85_encode(std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}), "%nSc0");
    EXPECT_EQ(z85_encode(std::vector<std::uint8_t>{}), "");
}

TEST(Z85, RoundTripsRandomBytes) {
    std::mt19937 random(20240611);
    // Each length is a multiple of four, as the encoder requires; 16 bytes become 16 / 4 * 5 = 20
    // characters.
    for (std::size_t length : {4u, 16u, 64u, 400u}) {
        std::vector<std::uint8_t> bytes(length);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
        const auto text = z85_encode(bytes);
        ASSERT_TRUE(text);
        EXPECT_EQ(text->size(), length / 4 * 5);
        EXPECT_EQ(z85_decode(*text), bytes);
    }
}

TEST(Z85, RefusesWhatItCannotCode) {
    EXPECT_FALSE(z85_encode(std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_FALSE(
        z85_decode("Hello"
                   "W"));                     // not a multiple of five
    EXPECT_FALSE(z85_decode("Hell\"World"));  // quote is outside the alphabet
    EXPECT_FALSE(z85_decode("Hell World"));
    EXPECT_FALSE(z85_decode("%nSc1"));  // above 2^32 - 1
    // Five top digits make 85^5 - 1 = 4437053124, which does not fit in 32 bits.
    EXPECT_FALSE(z85_decode("#####"));
}

TEST(InvokeKey, IsTwentyCharactersOfSixteenRandomBytes) {
    std::set<std::string> seen;
    for (int i = 0; i < 8; ++i) {
        const InvokeKey key = InvokeKey::generate();
        EXPECT_EQ(key.text().size(), 20u);
        const auto bytes = z85_decode(key.text());
        ASSERT_TRUE(bytes);
        EXPECT_EQ(bytes->size(), 16u);
        seen.insert(key.text());
    }
    // The set drops duplicates, so a size of eight means no key was repeated.
    EXPECT_EQ(seen.size(), 8u);
}

TEST(InvokeKey, MatchesOnlyItself) {
    const InvokeKey key = InvokeKey::generate();
    const InvokeKey other = InvokeKey::generate();
    EXPECT_TRUE(key.matches(key.text()));
    EXPECT_FALSE(key.matches(other.text()));
    EXPECT_FALSE(key.matches(key.text().substr(1)));
    EXPECT_FALSE(key.matches(""));
}

}  // namespace
}  // namespace slatewise

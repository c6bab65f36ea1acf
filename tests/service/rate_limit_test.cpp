// Counting per key in fixed windows: the refusal, the wait it announces, and the keys kept apart.
#include <gtest/gtest.h>

#include "service/auth/rate_limit.hpp"

using namespace slatewise::backend;
using namespace std::chrono_literals;

TEST(RateLimit, RefusesPastTheLimitUntilTheWindowEnds) {
    RateLimit limit(3, 300s);
    const auto start = RateLimit::Clock::now();
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(limit.refused("a", start + 1s)) << i;
        limit.record("a", start + std::chrono::seconds(i));
    }
    EXPECT_EQ(limit.refused("a", start + 10s), 290);
    EXPECT_EQ(limit.refused("a", start + 299500ms), 1) << "a part of a second left still means waiting";
    EXPECT_FALSE(limit.refused("b", start + 10s)) << "another key has its own count";
    EXPECT_FALSE(limit.refused("a", start + 300s)) << "a new window";
    limit.record("a", start + 300s);
    EXPECT_FALSE(limit.refused("a", start + 301s)) << "the new window counts from one";
}

// The sweep that bounds the table (at 10,000 keys) drops only ended windows.
TEST(RateLimit, TheSweepKeepsWindowsStillRunning) {
    RateLimit limit(1, 60s);
    const auto start = RateLimit::Clock::now();
    for (int i = 0; i < 10000; ++i) limit.record("live-" + std::to_string(i), start + std::chrono::milliseconds(i));
    limit.record("one more", start + 59s);  // sweeps: every window still runs
    EXPECT_TRUE(limit.refused("live-0", start + 59s));
    EXPECT_TRUE(limit.refused("live-9999", start + 59s));
    EXPECT_FALSE(limit.refused("live-0", start + 60s)) << "its window has ended";
}

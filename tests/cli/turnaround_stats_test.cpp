#include "cli/watch/turnaround_stats.h"

#include <gtest/gtest.h>

namespace {

using std::chrono::microseconds;

TEST(TurnaroundStats, AreExactBelowAMillisecondAndWithinAFifthOfAPercentAbove)
{
    TurnaroundStats exact;
    for (int us = 1; us <= 1000; ++us)
        exact.add(microseconds(us));
    EXPECT_EQ(exact.min(), microseconds(1));
    EXPECT_EQ(exact.quantile(0.5), microseconds(500));
    EXPECT_EQ(exact.quantile(0.99), microseconds(990));
    EXPECT_EQ(exact.max(), microseconds(1000));

    // 26.4 ms, a paced read at 9600 bit/s, among shorter ones.
    TurnaroundStats wide;
    for (int i = 0; i < 98; ++i)
        wide.add(microseconds(300));
    wide.add(microseconds(26400));
    wide.add(microseconds(3600000000LL));
    EXPECT_EQ(wide.quantile(0.5), microseconds(300));
    EXPECT_NEAR(static_cast<double>(wide.quantile(0.99).count()), 26400.0, 26400 * 0.002);
    EXPECT_EQ(wide.max(), microseconds(3600000000LL));
}

// Turnarounds that all lie far up the histogram, none below seconds.
TEST(TurnaroundStats, AreFoundWhenAllLieHighUp)
{
    TurnaroundStats slow;
    for (int i = 0; i < 3; ++i)
        slow.add(microseconds(5000000));
    slow.add(microseconds(7000000));
    EXPECT_EQ(slow.quantile(0.5), microseconds(5000000));
    EXPECT_NEAR(static_cast<double>(slow.quantile(1.0).count()), 7000000.0, 7000000 * 0.002);
}

TEST(TurnaroundStats, OfNothingAreZero)
{
    const TurnaroundStats none;
    EXPECT_EQ(none.count(), 0u);
    EXPECT_EQ(none.quantile(0.5), microseconds(0));
}

} // namespace

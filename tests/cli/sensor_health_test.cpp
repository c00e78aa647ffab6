// When a sensor on the bus is taken offline, when it is tried, and when it
// is back, on a clock the test turns.

#include "cli/watch/sensor_health.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace std::chrono_literals;
using Change = SensorHealth::Change;

const SensorHealth::Clock::time_point kStart{};

// Reads failing at `times` (from the start); the changes they bring.
std::vector<Change> failedReads(SensorHealth& health, const std::vector<std::chrono::milliseconds>& times)
{
    std::vector<Change> changes;
    for (const auto time : times)
        changes.push_back(health.readEnded(false, kStart + time));
    return changes;
}

TEST(SensorHealth, ThreeFailedReadsInARowTakeASensorOffline)
{
    SensorHealth health;
    EXPECT_EQ(failedReads(health, {0s, 1s}), (std::vector<Change>{Change::None, Change::None}));
    EXPECT_EQ(health.readEnded(true, kStart + 2s), Change::None);
    EXPECT_EQ(failedReads(health, {3s, 4s}), (std::vector<Change>{Change::None, Change::None}));
    EXPECT_FALSE(health.offline());
    EXPECT_EQ(health.readEnded(false, kStart + 5s), Change::WentOffline);
    EXPECT_TRUE(health.offline());
    EXPECT_FALSE(health.tryDue(kStart + 7s - 1ms));
    EXPECT_TRUE(health.tryDue(kStart + 7s));
}

TEST(SensorHealth, AnOfflineSensorIsTriedAtIntervalsDoublingToAMinute)
{
    SensorHealth health;
    failedReads(health, {0s, 0s, 0s});
    SensorHealth::Clock::time_point tried = kStart;
    std::vector<long long> waits;
    for (int i = 0; i < 8; ++i) {
        waits.push_back(std::chrono::duration_cast<std::chrono::seconds>(health.nextTry() - tried).count());
        tried = health.nextTry();
        EXPECT_EQ(health.readEnded(false, tried), Change::None);
    }
    EXPECT_EQ(waits, (std::vector<long long>{2, 4, 8, 16, 32, 60, 60, 60}));
}

TEST(SensorHealth, ItsFirstGoodAnswerBringsItBackAndItsNextFallStartsTheTriesAfresh)
{
    SensorHealth health;
    failedReads(health, {0s, 0s, 0s, 2s, 6s});
    EXPECT_EQ(health.readEnded(true, kStart + 14s), Change::CameBack);
    EXPECT_FALSE(health.offline());
    EXPECT_FALSE(health.tryDue(kStart + 100s));
    EXPECT_EQ(failedReads(health, {20s, 21s, 22s}),
              (std::vector<Change>{Change::None, Change::None, Change::WentOffline}));
    EXPECT_EQ(health.nextTry(), kStart + 24s);
}

} // namespace

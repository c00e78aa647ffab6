#include "app/window_timer.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Waits until the timer has been counting for a while, so that a restart
// would show in its remaining time.
void letTimeRun(int ms)
{
    QTest::qWait(ms);
}

TEST(WindowTimer, IntervalZeroNeverFires)
{
    WindowTimer timer(0);
    QSignalSpy ticks(&timer, &WindowTimer::timeout);
    timer.setEnabled(true);
    letTimeRun(100);
    EXPECT_EQ(ticks.count(), 0);
    EXPECT_EQ(timer.remainingTime(), -1);
}

TEST(WindowTimer, SameIntervalOrReEnablingKeepsTheCountdown)
{
    WindowTimer timer(10000);
    timer.setEnabled(true);
    letTimeRun(300);
    timer.setInterval(10000);
    timer.setEnabled(true);
    EXPECT_LE(timer.remainingTime(), 9800);
}

TEST(WindowTimer, NewIntervalRestartsAnEnabledTimer)
{
    WindowTimer timer(10000);
    timer.setEnabled(true);
    letTimeRun(300);
    timer.setInterval(20000);
    EXPECT_GT(timer.remainingTime(), 19500);
}

TEST(WindowTimer, EnablingADisabledTimerStartsAFullCountdown)
{
    WindowTimer timer(10000);
    timer.setEnabled(true);
    letTimeRun(300);
    timer.setEnabled(false);
    EXPECT_EQ(timer.remainingTime(), -1);
    timer.setEnabled(true);
    EXPECT_GT(timer.remainingTime(), 9900);
}

TEST(WindowTimer, SettingAnIntervalOnADisabledTimerStartsNothing)
{
    WindowTimer timer(0);
    timer.setInterval(50);
    EXPECT_EQ(timer.remainingTime(), -1);
    QSignalSpy ticks(&timer, &WindowTimer::timeout);
    timer.setEnabled(true);
    EXPECT_TRUE(ticks.wait(5000));
}

}  // namespace

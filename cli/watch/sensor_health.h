#pragma once

#include <chrono>

#include "publish/backoff.h"

// Whether a sensor on the bus answers, judged by its reads: three reads in a
// row without a good answer take it offline, and from then on it is tried
// only at growing intervals (2 s, 4 s, ... at most 60 s from one try to the
// next), so that a dead sensor costs the others one timeout per try instead
// of one a round. Its first good answer brings it back.
//
// Times are those of the rounds the reads belong to, as scheduled, so that a
// try falls due on the round it was meant for, however long the reads before
// it in that round took.
class SensorHealth {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr int kFailuresToOffline = 3;
    static constexpr Backoff::Duration kFirstRetry{2000};
    static constexpr Backoff::Duration kLongestRetry{60000};

    enum class Change { None, WentOffline, CameBack };

    bool offline() const { return m_offline; }

    // Whether an offline sensor is to be tried in the round of `round`.
    bool tryDue(Clock::time_point round) const { return m_offline && round >= m_nextTry; }

    // The earliest round an offline sensor is tried in.
    Clock::time_point nextTry() const { return m_nextTry; }

    // A read in the round of `round` ended, with a good answer or not.
    Change readEnded(bool good, Clock::time_point round);

private:
    int m_failuresInARow = 0;
    bool m_offline = false;
    Backoff m_retry{kFirstRetry, kLongestRetry};
    Clock::time_point m_nextTry;
};

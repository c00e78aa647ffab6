#pragma once

#include <algorithm>
#include <chrono>

// The growing waits between tries at something that keeps failing: the
// first wait, then each twice the one before, up to the longest, until the
// thing succeeds and the waits start over.
class Backoff {
public:
    using Duration = std::chrono::milliseconds;

    constexpr Backoff(Duration first, Duration longest) : m_first(first), m_longest(longest), m_next(first) {}

    // The wait before the next try.
    Duration next()
    {
        const Duration wait = m_next;
        m_next = std::min(m_next * 2, m_longest);
        return wait;
    }

    void reset() { m_next = m_first; }

private:
    Duration m_first;
    Duration m_longest;
    Duration m_next;
};

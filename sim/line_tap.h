#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "sim/frame_splitter.h"

// What the simulator's tap carries, and when: every byte on its line, the
// master's and its own, in the order they were on the line and each once its
// last bit is through, as a listener on a real line gets them. A pty passes
// the master's request on at once; on a line it takes a character time a
// byte, and what is sent while the line is busy follows what is on it. With
// a chunk period the tap passes bytes on as a USB adapter's latency timer
// does: every period, all that came since, merging frames.
class TapSchedule {
public:
    // `chunk` zero: each byte at its own time. Chunk ticks count from `origin`.
    TapSchedule(std::int32_t baud, const Framing& framing, std::chrono::milliseconds chunk,
                SimClock::time_point origin);

    // `count` bytes went on the line, the first of them starting at
    // `startAt`, or once the line is free.
    void carry(const std::uint8_t* data, std::size_t count, SimClock::time_point startAt);

    // The bytes due by `now`, taken off the schedule.
    std::vector<std::uint8_t> takeDue(SimClock::time_point now);

    // When the next bytes are due; none while nothing is scheduled.
    std::optional<SimClock::time_point> nextAt() const;

private:
    struct TimedByte {
        SimClock::time_point at;
        std::uint8_t value;
    };
    SimClock::time_point passedOnAt(SimClock::time_point at) const;

    SimClock::duration m_characterTime;
    SimClock::duration m_chunk;
    SimClock::time_point m_origin;
    SimClock::time_point m_lineFreeAt{};
    std::deque<TimedByte> m_scheduled;
};

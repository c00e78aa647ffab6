#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "modbus/line_rules.h"

// The silence a master keeps before each request, so that a device takes it
// for a new frame: a frame gap since the line last carried a byte, sent or
// received, as far as the master knows. Both masters (the window's link and
// the command line's) keep it by this one rule. Input found queued was on the
// line too, though when its last byte came is not known: the line counts as
// busy until it was found.
class LineSilence {
public:
    using Clock = std::chrono::steady_clock;

    // A byte was received (read out) at `when`.
    void heard(Clock::time_point when) { m_lastActivity = when; }

    // A request of `count` bytes began its write at `written`: the driver
    // takes it at once, its last byte leaves a timed line later.
    void sent(Clock::time_point written, std::uint32_t count, const std::optional<LineSettings>& timing);

    // `queued` received bytes were found waiting at `now`.
    void foundQueued(std::uint32_t queued, Clock::time_point now);

    // When the next request may go; none while the line has carried nothing
    // since it was opened. The gap is `gap` when one is set for the port,
    // else a frame gap of the line's timing, and none (0) on a stream
    // without one (ByteStream::lineTiming).
    std::optional<Clock::time_point> quietFrom(const std::optional<LineSettings>& timing,
                                               std::optional<std::chrono::microseconds> gap = std::nullopt) const;

    // The line was (re)opened: nothing on it is known.
    void forget() { m_lastActivity.reset(); }

private:
    std::optional<Clock::time_point> m_lastActivity;
};

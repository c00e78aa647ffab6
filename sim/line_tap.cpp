#include "sim/line_tap.h"

#include <algorithm>

TapSchedule::TapSchedule(std::int32_t baud, const Framing& framing, std::chrono::milliseconds chunk,
                         SimClock::time_point origin)
    : m_characterTime(FrameSplitter::characterTime(baud, framing)), m_chunk(chunk), m_origin(origin)
{
}

void TapSchedule::carry(const std::uint8_t* data, std::size_t count, SimClock::time_point startAt)
{
    for (std::size_t i = 0; i < count; ++i) {
        const SimClock::time_point through = std::max(startAt, m_lineFreeAt) + m_characterTime;
        m_lineFreeAt = through;
        m_scheduled.push_back({through, data[i]});
    }
}

SimClock::time_point TapSchedule::passedOnAt(SimClock::time_point at) const
{
    if (m_chunk == SimClock::duration::zero() || at <= m_origin)
        return at;
    const auto ticks = (at - m_origin + m_chunk - SimClock::duration(1)) / m_chunk;
    return m_origin + ticks * m_chunk;
}

std::vector<std::uint8_t> TapSchedule::takeDue(SimClock::time_point now)
{
    std::vector<std::uint8_t> due;
    while (!m_scheduled.empty() && passedOnAt(m_scheduled.front().at) <= now) {
        due.push_back(m_scheduled.front().value);
        m_scheduled.pop_front();
    }
    return due;
}

std::optional<SimClock::time_point> TapSchedule::nextAt() const
{
    if (m_scheduled.empty())
        return std::nullopt;
    return passedOnAt(m_scheduled.front().at);
}

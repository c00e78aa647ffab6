#include "serial/line_silence.h"

void LineSilence::sent(Clock::time_point written, std::uint32_t count, const std::optional<LineSettings>& timing)
{
    m_lastActivity = timing ? written + lineTime(count, *timing) : written;
}

void LineSilence::foundQueued(std::uint32_t queued, Clock::time_point now)
{
    if (queued != 0)
        m_lastActivity = now;
}

std::optional<LineSilence::Clock::time_point> LineSilence::quietFrom(const std::optional<LineSettings>& timing,
                                                                     std::optional<std::chrono::microseconds> gap) const
{
    if (!m_lastActivity)
        return std::nullopt;
    if (gap)
        return gap->count() == 0 ? std::nullopt : std::optional(*m_lastActivity + *gap);
    if (!timing)
        return std::nullopt;
    return *m_lastActivity + frameGap(*timing);
}

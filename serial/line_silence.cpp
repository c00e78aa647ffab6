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

std::optional<LineSilence::Clock::time_point> LineSilence::quietFrom(const std::optional<LineSettings>& timing) const
{
    if (!m_lastActivity || !timing)
        return std::nullopt;
    return *m_lastActivity + frameGap(*timing);
}

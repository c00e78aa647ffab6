/*
 * Holds at most one judge, that of the request still waiting, and turns it into a record exactly
 * once. requestSent closes the earlier wait and starts a judge, bytesReceived feeds it, and
 * waitEnded, which both of them use, takes the record and drops the judge.
 */
#include "app/core/answer_tracker.h"

#include <algorithm>

std::optional<Reading> AnswerTracker::requestSent(std::span<const std::uint8_t> request,
                                                        const LineSettings& line,
                                                        std::optional<std::chrono::microseconds> timeout,
                                                        std::uint32_t bytesBefore, SteadyTime written, WallTime time,
                                                        std::optional<std::uint16_t> mbapTransaction)
{
    // Must come before emplace, which destroys the earlier judge and with it the record still
    // owed.
    std::optional<Reading> ended = waitEnded();
    m_judge.emplace(request, line, timeout, LineEcho::Off, mbapTransaction);
    m_judge->requestWritten(written);
    m_time = time;
    m_bytesBefore = bytesBefore;
    return ended;
}

std::optional<Reading> AnswerTracker::bytesReceived(const std::uint8_t* bytes, std::uint32_t count,
                                                          SteadyTime now)
{
    // With 3 bytes still queued from before the request, a chunk of 8 gives the judge its last 5.
    const std::uint32_t before = std::min(count, m_bytesBefore);
    m_bytesBefore -= before;
    if (!m_judge || before == count)
        return std::nullopt;
    m_judge->take(bytes + before, count - before, now);
    if (!m_judge->complete())
        return std::nullopt;
    return waitEnded();
}

std::optional<AnswerTracker::SteadyTime> AnswerTracker::deadline() const
{
    return m_judge ? m_judge->deadline() : std::nullopt;
}

std::optional<Reading> AnswerTracker::waitEnded()
{
    if (!m_judge)
        return std::nullopt;
    const Reading record = m_judge->reading(m_time);
    m_lastVerdict = m_judge->verdict();
    m_judge.reset();
    return record;
}

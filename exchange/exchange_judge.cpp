#include "exchange/exchange_judge.h"

ExchangeJudge::ExchangeJudge(std::span<const std::uint8_t> request, const LineSettings& line,
                             std::optional<std::chrono::microseconds> timeout)
    : m_assembly(expectationFor(request)),
      m_address(request.empty() ? 0 : request[0]),
      m_line(line),
      m_timeout(timeout),
      m_requestTime(lineTime(static_cast<std::uint32_t>(request.size()), line))
{
}

void ExchangeJudge::requestWritten(SteadyTime written)
{
    m_written = written;
}

std::uint32_t ExchangeJudge::take(const std::uint8_t* bytes, std::uint32_t count, SteadyTime now)
{
    const std::uint32_t taken = m_assembly.take(bytes, count);
    if (taken != 0) {
        if (!m_firstByte)
            m_firstByte = now;
        m_lastByte = now;
    }
    return taken;
}

std::optional<ExchangeJudge::SteadyTime> ExchangeJudge::deadline() const
{
    if (!m_written || !m_timeout)
        return std::nullopt;
    if (!m_firstByte) {
        // A driver takes the request at once; the device hears its end only
        // after its time on the line.
        return *m_written + m_requestTime + *m_timeout;
    }
    // However slowly a begun answer comes, it ends within a bound: a device
    // that trickles out bytes (or claims more than it sends) holds the line
    // no longer than this.
    const std::int32_t length = m_assembly.expectedLength();
    const auto answerTime =
        lineTime(static_cast<std::uint32_t>(length != 0 ? length : kLongestAnswerLength), m_line);
    return *m_firstByte + *m_timeout + 2 * answerTime;
}

std::optional<std::chrono::microseconds> ExchangeJudge::turnaround() const
{
    const Verdict::Kind kind = verdict().kind;
    if (!m_written || !m_lastByte || kind == Verdict::Kind::NoReply || kind == Verdict::Kind::Partial)
        return std::nullopt;
    return std::chrono::duration_cast<std::chrono::microseconds>(*m_lastByte - *m_written);
}

ReadingRecord ExchangeJudge::record(std::chrono::system_clock::time_point time) const
{
    ReadingRecord record;
    record.time = time;
    record.address = m_address;
    record.verdict = verdictText(verdict());
    record.turnaround = turnaround();
    const SensorValues values = m_assembly.sensorValues();
    record.objectTemperature = values.objectTemperature;
    record.ambientTemperature = values.ambientTemperature;
    record.emissivity = values.emissivity;
    return record;
}

#include "exchange/exchange_judge.h"

ExchangeJudge::ExchangeJudge(std::span<const std::uint8_t> request, const LineSettings& line,
                             std::optional<std::chrono::microseconds> timeout, LineEcho echo,
                             std::optional<std::uint16_t> mbapTransaction)
    : m_request(request.begin(), request.end()), m_echo(mbapTransaction ? LineEcho::Off : echo),
      m_echoState(m_echo == LineEcho::Off || request.empty() ? EchoState::None : EchoState::Awaited),
      m_assembly(expectationFor(request)), m_address(request.empty() ? 0 : request[0]), m_line(line),
      m_timeout(timeout), m_requestTime(lineTime(static_cast<std::uint32_t>(request.size()), line))
{
    if (mbapTransaction)
        m_mbap.emplace(request, *mbapTransaction);
}

void ExchangeJudge::requestWritten(SteadyTime written)
{
    m_written = written;
}

std::uint32_t ExchangeJudge::take(const std::uint8_t* bytes, std::uint32_t count, SteadyTime now)
{
    if (m_mbap)
        return takeMbap(bytes, count, now);
    std::uint32_t taken = 0;
    while (taken < count && m_echoState == EchoState::Awaited)
        takeEchoByte(bytes[taken++], now);
    if (m_echoState == EchoState::Collided)
        return taken;
    // A whole request back that is also its own good answer: a byte after it
    // makes it an echo.
    if (m_echoState == EchoState::Ambiguous && taken < count)
        echoEnded();
    if (m_echoState == EchoState::Ambiguous)
        return taken;
    const std::uint32_t answered = m_assembly.take(bytes + taken, count - taken);
    if (answered != 0) {
        if (!m_firstByte)
            m_firstByte = now;
        m_lastByte = now;
    }
    return taken + answered;
}

std::uint32_t ExchangeJudge::takeMbap(const std::uint8_t* bytes, std::uint32_t count, SteadyTime now)
{
    const std::uint32_t taken = m_mbap->take(bytes, count);
    // The answer has begun once a frame of it, or of another transaction
    // the gateway sends in its place, has.
    if (taken != 0) {
        if (!m_firstByte)
            m_firstByte = now;
        m_lastByte = now;
    }
    return taken;
}

void ExchangeJudge::takeEchoByte(std::uint8_t byte, SteadyTime now)
{
    if (!m_firstByte)
        m_firstByte = now;
    m_lastByte = now;
    // Auto weighs the bytes as an answer too, in case they are one.
    if (m_echo == LineEcho::Auto)
        m_assembly.take(&byte, 1);
    if (byte != m_request[m_echoTaken]) {
        m_echoState = m_echo == LineEcho::Auto ? EchoState::None : EchoState::Collided;
        return;
    }
    if (++m_echoTaken < m_request.size())
        return;
    m_echoEnd = now;
    if (m_echo == LineEcho::Auto && m_assembly.complete() && m_assembly.verdict().kind == Verdict::Kind::Ok) {
        m_echoState = EchoState::Ambiguous;
        m_firstByte.reset();
        return;
    }
    echoEnded();
}

void ExchangeJudge::echoEnded()
{
    m_echoState = EchoState::Done;
    m_assembly = AnswerAssembly(expectationFor(m_request));
    m_firstByte.reset();
}

bool ExchangeJudge::complete() const
{
    if (m_mbap)
        return m_mbap->complete();
    switch (m_echoState) {
    case EchoState::None:
    case EchoState::Done:
        return m_assembly.complete();
    case EchoState::Collided:
        return true;
    case EchoState::Awaited:
    case EchoState::Ambiguous:
        break;
    }
    return false;
}

Verdict ExchangeJudge::verdict() const
{
    if (m_mbap)
        return m_mbap->verdict();
    switch (m_echoState) {
    case EchoState::None:
    case EchoState::Done:
    case EchoState::Ambiguous:
        return m_assembly.verdict();
    case EchoState::Collided:
        return {Verdict::Kind::Collision};
    case EchoState::Awaited:
        break;
    }
    if (m_echo == LineEcho::Auto)
        return m_assembly.verdict();
    // An echo cut short is no echo of this request.
    return {m_echoTaken == 0 ? Verdict::Kind::NoReply : Verdict::Kind::Collision};
}

std::optional<bool> ExchangeJudge::echoFound() const
{
    if (m_echo != LineEcho::Auto)
        return std::nullopt;
    switch (m_echoState) {
    case EchoState::None:
    case EchoState::Ambiguous:
        return false;
    case EchoState::Done:
        return true;
    case EchoState::Awaited:
    case EchoState::Collided:
        break;
    }
    return std::nullopt;
}

std::optional<ExchangeJudge::SteadyTime> ExchangeJudge::deadline() const
{
    if (!m_written || !m_timeout)
        return std::nullopt;
    if (m_echoState == EchoState::Awaited) {
        // A driver takes the request at once; the device hears its end only
        // after its time on the line, and so does the master its echo.
        if (!m_firstByte)
            return *m_written + m_requestTime + *m_timeout;
        return *m_firstByte + *m_timeout + 2 * m_requestTime;
    }
    if (!m_firstByte) {
        if (m_echoEnd)
            return *m_echoEnd + *m_timeout;
        return *m_written + m_requestTime + *m_timeout;
    }
    // However slowly a begun answer comes, it ends within a bound: a device
    // that trickles out bytes (or claims more than it sends) holds the line
    // no longer than this.
    const std::int32_t length = m_assembly.expectedLength();
    const auto answerTime = lineTime(static_cast<std::uint32_t>(length != 0 ? length : kLongestAnswerLength), m_line);
    return *m_firstByte + *m_timeout + 2 * answerTime;
}

const AnswerAssembly& ExchangeJudge::answer() const
{
    // The MBAP judge's assembly may hold a good RTU frame of a PDU its
    // header's length does not fit: malformed, and no values come from it.
    if (m_mbap) {
        const Verdict::Kind kind = m_mbap->verdict().kind;
        if (kind == Verdict::Kind::Ok || kind == Verdict::Kind::Exception)
            return m_mbap->answer();
    }
    return m_assembly;
}

std::optional<std::chrono::microseconds> ExchangeJudge::turnaround() const
{
    const Verdict::Kind kind = verdict().kind;
    if (!m_written || !m_lastByte || kind == Verdict::Kind::NoReply || kind == Verdict::Kind::Partial ||
        kind == Verdict::Kind::Collision)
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
    const SensorValues values = answer().sensorValues();
    record.objectTemperature = values.objectTemperature;
    record.ambientTemperature = values.ambientTemperature;
    record.emissivity = values.emissivity;
    return record;
}

#include "cli/master.h"

#include <algorithm>
#include <array>

namespace {

// More than the longest answer, so that a burst is read in one call.
constexpr std::uint32_t kReadChunk = 512;

std::chrono::microseconds until(MasterClock::time_point when)
{
    return std::max(std::chrono::ceil<std::chrono::microseconds>(when - MasterClock::now()),
                    std::chrono::microseconds::zero());
}

} // namespace

Master::Master(Port& port, InputWaiter& stopWaiter, const LineSettings& line, std::chrono::milliseconds timeout)
    : m_port(port), m_stopWaiter(stopWaiter), m_line(line), m_timeout(timeout)
{
}

void Master::setEcho(LineEcho echo, std::FILE* notices)
{
    m_echo = echo;
    m_echoNotices = notices;
}

ExchangeOutcome::End Master::claimLine()
{
    std::uint32_t leftover = 0;
    if (!m_port.queuedBytes(leftover))
        return ExchangeOutcome::End::PortFailed;
    m_port.discard(Queues::Input);
    // When the last of it came is not known: the silence counts from now.
    if (leftover != 0)
        m_lastActivity = MasterClock::now();
    if (!m_lastActivity)
        return ExchangeOutcome::End::Judged;
    const MasterClock::time_point givenUp = MasterClock::now() + m_timeout;
    std::array<std::uint8_t, kReadChunk> dropped;
    for (;;) {
        const MasterClock::time_point quietFrom = std::min(*m_lastActivity + frameGap(m_line), givenUp);
        if (MasterClock::now() >= quietFrom)
            return ExchangeOutcome::End::Judged;
        const InputWait wait = m_port.waitForInput(m_stopWaiter, until(quietFrom));
        if (wait == InputWait::TimedOut)
            continue;
        if (wait == InputWait::Woken)
            return ExchangeOutcome::End::Stopped;
        std::uint32_t got = 0;
        if (wait == InputWait::Failed || !m_port.read(dropped.data(), kReadChunk, got))
            return ExchangeOutcome::End::PortFailed;
        if (got != 0)
            m_lastActivity = MasterClock::now();
    }
}

ExchangeOutcome Master::exchange(std::span<const std::uint8_t> request, const ChunkObserver& observer,
                                 bool listenOnWhenMalformed)
{
    ExchangeOutcome outcome{ExchangeOutcome::End::Judged, ExchangeJudge(request, m_line, m_timeout, m_echo)};
    outcome.end = claimLine();
    if (outcome.end != ExchangeOutcome::End::Judged)
        return outcome;
    ExchangeJudge& judge = outcome.judge;
    const auto requestLength = static_cast<std::uint32_t>(request.size());
    const MasterClock::time_point written = MasterClock::now();
    if (!m_port.write(request.data(), requestLength, writeLimit(requestLength, m_line))) {
        outcome.end = ExchangeOutcome::End::PortFailed;
        return outcome;
    }
    judge.requestWritten(written);
    // The driver takes the request at once; its last byte leaves the line
    // later.
    m_lastActivity = written + lineTime(requestLength, m_line);
    std::array<std::uint8_t, kReadChunk> buffer;
    for (;;) {
        const MasterClock::time_point deadline = *judge.deadline();
        if (MasterClock::now() >= deadline)
            break;
        const InputWait wait = m_port.waitForInput(m_stopWaiter, until(deadline));
        if (wait == InputWait::TimedOut)
            continue;
        if (wait == InputWait::Woken) {
            outcome.end = ExchangeOutcome::End::Stopped;
            return outcome;
        }
        std::uint32_t got = 0;
        if (wait == InputWait::Failed || !m_port.read(buffer.data(), kReadChunk, got)) {
            outcome.end = ExchangeOutcome::End::PortFailed;
            return outcome;
        }
        if (got == 0)
            continue;
        const MasterClock::time_point now = MasterClock::now();
        m_lastActivity = now;
        if (observer)
            observer({buffer.data(), got}, std::chrono::duration_cast<std::chrono::microseconds>(now - written));
        // Bytes past the answer's end are left to the next request's discard.
        judge.take(buffer.data(), got, now);
        if (judge.complete() && !(listenOnWhenMalformed && judge.verdict().kind == Verdict::Kind::Malformed))
            break;
    }
    if (const std::optional<bool> found = judge.echoFound()) {
        m_echo = *found ? LineEcho::On : LineEcho::Off;
        if (m_echoNotices != nullptr)
            std::fprintf(m_echoNotices, "thermo-rtu-cli: %s\n", echoFoundText(*found));
    }
    return outcome;
}

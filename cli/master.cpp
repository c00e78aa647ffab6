#include "cli/master.h"

#include "serial/line_rules.h"

#include <algorithm>
#include <array>

namespace {

// More than the longest answer, so that a burst is read in one call.
constexpr std::uint32_t kReadChunk = 512;

} // namespace

Master::Master(Port& port, InputWaiter& stopWaiter, std::int32_t baud, std::chrono::milliseconds timeout)
    : m_port(port), m_stopWaiter(stopWaiter), m_baud(baud), m_timeout(timeout)
{
}

ExchangeOutcome Master::exchange(std::span<const std::uint8_t> request, AnswerAssembly& assembly,
                                 const ChunkObserver& observer, bool listenOnWhenMalformed)
{
    ExchangeOutcome outcome;
    if (m_lineDirty) {
        m_port.discard(Queues::Input);
        m_lineDirty = false;
    }
    const auto requestLength = static_cast<std::uint32_t>(request.size());
    const MasterClock::time_point written = MasterClock::now();
    if (!m_port.write(request.data(), requestLength, writeLimit(requestLength, m_baud))) {
        outcome.end = ExchangeOutcome::End::PortFailed;
        return outcome;
    }
    // A driver takes the request at once; the device hears its end only
    // after its time on the line.
    MasterClock::time_point deadline = MasterClock::now() + lineTime(requestLength, m_baud) + m_timeout;
    std::optional<MasterClock::time_point> lastByte;
    std::array<std::uint8_t, kReadChunk> buffer;
    for (;;) {
        const InputWait wait = m_port.waitForInput(
            m_stopWaiter, std::chrono::ceil<std::chrono::microseconds>(deadline - MasterClock::now()));
        if (wait == InputWait::TimedOut)
            break;
        if (wait == InputWait::Woken) {
            m_lineDirty = true;
            outcome.end = ExchangeOutcome::End::Stopped;
            return outcome;
        }
        std::uint32_t got = 0;
        if (wait == InputWait::Failed || !m_port.read(buffer.data(), kReadChunk, got)) {
            m_lineDirty = true;
            outcome.end = ExchangeOutcome::End::PortFailed;
            return outcome;
        }
        const MasterClock::time_point now = MasterClock::now();
        if (observer && got != 0)
            observer({buffer.data(), got}, std::chrono::duration_cast<std::chrono::microseconds>(now - written));
        const bool wasComplete = assembly.complete();
        if (assembly.take(buffer.data(), got) != got)
            m_lineDirty = true;
        if (!wasComplete && got != 0) {
            lastByte = now;
            deadline = std::max(deadline, now + m_timeout);
        }
        if (assembly.complete() && !(listenOnWhenMalformed && assembly.verdict().kind == Verdict::Kind::Malformed))
            break;
    }
    outcome.verdict = assembly.verdict();
    const bool timedOut =
        outcome.verdict.kind == Verdict::Kind::NoReply || outcome.verdict.kind == Verdict::Kind::Partial;
    if (!timedOut && lastByte)
        outcome.turnaround = std::chrono::duration_cast<std::chrono::microseconds>(*lastByte - written);
    if (outcome.verdict.kind != Verdict::Kind::Ok)
        m_lineDirty = true;
    return outcome;
}

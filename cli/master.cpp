#include "cli/master.h"

#include <algorithm>
#include <array>
#include <vector>

#include "modbus/mbap_frame.h"

namespace {

// More than the longest answer, so that a burst is read in one call.
constexpr std::uint32_t kReadChunk = 512;

std::chrono::microseconds until(MasterClock::time_point when)
{
    return std::max(std::chrono::ceil<std::chrono::microseconds>(when - MasterClock::now()),
                    std::chrono::microseconds::zero());
}

} // namespace

Master::Master(ByteStream& stream, InputWaiter& stopWaiter, const LineSettings& line, std::chrono::milliseconds timeout,
               StreamPortName::Framing framing)
    : m_stream(stream), m_stopWaiter(stopWaiter), m_line(line), m_timeout(timeout), m_framing(framing)
{
}

void Master::setEcho(LineEcho echo, std::FILE* notices)
{
    m_echo = echo;
    m_echoNotices = notices;
}

ExchangeOutcome::End Master::claimLine()
{
    const std::optional<LineSettings> timing = m_stream.lineTiming();
    // Input queued since the last exchange is no answer to the next request.
    // While a silence is still to be kept, the wait below reads and drops it,
    // as a discard would, and starts the silence over; a line silent already
    // is asked what is queued, and discarded only when something is (a byte
    // arriving after the check would arrive after a discard just as well).
    // Either way the input is looked at once at least: `looked`.
    const std::optional<MasterClock::time_point> due = m_silence.quietFrom(timing, m_gap);
    bool looked = !due || MasterClock::now() >= *due;
    if (looked) {
        std::uint32_t leftover = 0;
        if (!m_stream.queuedBytes(leftover))
            return ExchangeOutcome::End::PortFailed;
        if (leftover != 0) {
            m_stream.discard(Queues::Input);
            m_silence.foundQueued(leftover, MasterClock::now());
        }
    }
    if (!m_silence.quietFrom(timing, m_gap))
        return ExchangeOutcome::End::Judged;
    const MasterClock::time_point givenUp = MasterClock::now() + m_timeout;
    std::array<std::uint8_t, kReadChunk> dropped;
    for (;;) {
        const MasterClock::time_point quietFrom = std::min(*m_silence.quietFrom(timing, m_gap), givenUp);
        if (looked && MasterClock::now() >= quietFrom)
            return ExchangeOutcome::End::Judged;
        const InputWait wait = m_stream.waitForInput(m_stopWaiter, until(quietFrom));
        looked = true;
        if (wait == InputWait::TimedOut)
            continue;
        if (wait == InputWait::Woken)
            return ExchangeOutcome::End::Stopped;
        std::uint32_t got = 0;
        if (wait == InputWait::Failed || !m_stream.read(dropped.data(), kReadChunk, got))
            return ExchangeOutcome::End::PortFailed;
        if (got != 0)
            m_silence.heard(MasterClock::now());
    }
}

std::vector<std::uint8_t> Master::wireFrame(std::span<const std::uint8_t> request) const
{
    if (m_framing == StreamPortName::Framing::ModbusTcp)
        return mbapFromRtu(request, nextTransaction());
    return {request.begin(), request.end()};
}

ExchangeOutcome Master::exchange(std::span<const std::uint8_t> request, const ChunkObserver& observer,
                                 bool listenOnWhenMalformed)
{
    std::optional<std::uint16_t> transaction;
    if (m_framing == StreamPortName::Framing::ModbusTcp) {
        m_transaction = nextTransaction();
        transaction = m_transaction;
    }
    ExchangeOutcome outcome{ExchangeOutcome::End::Judged,
                            ExchangeJudge(request, m_line, m_timeout, m_echo, transaction)};
    outcome.end = claimLine();
    if (outcome.end != ExchangeOutcome::End::Judged)
        return outcome;
    ExchangeJudge& judge = outcome.judge;
    std::vector<std::uint8_t> mbapRequest;
    std::span<const std::uint8_t> wire = request;
    if (transaction) {
        mbapRequest = mbapFromRtu(request, *transaction);
        wire = mbapRequest;
    }
    const auto requestLength = static_cast<std::uint32_t>(wire.size());
    const MasterClock::time_point written = MasterClock::now();
    if (!m_stream.write(wire.data(), requestLength, writeLimit(requestLength, m_line))) {
        outcome.end = ExchangeOutcome::End::PortFailed;
        return outcome;
    }
    judge.requestWritten(written);
    m_silence.sent(written, requestLength, m_stream.lineTiming());
    std::array<std::uint8_t, kReadChunk> buffer;
    for (;;) {
        const MasterClock::time_point deadline = *judge.deadline();
        if (MasterClock::now() >= deadline)
            break;
        const InputWait wait = m_stream.waitForInput(m_stopWaiter, until(deadline));
        if (wait == InputWait::TimedOut)
            continue;
        if (wait == InputWait::Woken) {
            outcome.end = ExchangeOutcome::End::Stopped;
            return outcome;
        }
        std::uint32_t got = 0;
        if (wait == InputWait::Failed || !m_stream.read(buffer.data(), kReadChunk, got)) {
            outcome.end = ExchangeOutcome::End::PortFailed;
            return outcome;
        }
        if (got == 0)
            continue;
        const MasterClock::time_point now = MasterClock::now();
        m_silence.heard(now);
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

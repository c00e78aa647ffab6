#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "exchange/answer_assembly.h"
#include "serial/port.h"

using MasterClock = std::chrono::steady_clock;

// How one exchange ended.
struct ExchangeOutcome {
    enum class End {
        Judged,     // the verdict is in the assembly
        Stopped,    // a stop signal came first; the exchange was dropped
        PortFailed, // the port failed a write, a wait or a read
    };
    End end = End::Judged;
    Verdict verdict;
    // From the start of the request's write to the read that brought the
    // answer's last byte; none when no whole answer came.
    std::optional<std::chrono::microseconds> turnaround;
};

// The master's side of the line, one exchange at a time and synchronously:
// write the request, then wait on the port with a deadline and read what is
// there, until the answer is judged. That is a write, then a wait and a read
// per burst of bytes: no other calls on the port while all goes well.
class Master {
public:
    // `stopWaiter` ends a wait when a stop comes (see StopSignals).
    Master(Port& port, InputWaiter& stopWaiter, std::int32_t baud, std::chrono::milliseconds timeout);

    // For a scan, which changes speeds.
    void setBaud(std::int32_t baud) { m_baud = baud; }

    // Every chunk the port delivers, with the time since the request's write began.
    using ChunkObserver = std::function<void(std::span<const std::uint8_t>, std::chrono::microseconds)>;

    // Sends `request` (CRC included) and feeds what comes back into
    // `assembly`. The answer has `timeout` to begin once the request has left
    // the line, and at most `timeout` between two of its bytes. With
    // `listenOnWhenMalformed`, an answer judged malformed is still listened to
    // (and shown to the observer) until that deadline.
    ExchangeOutcome exchange(std::span<const std::uint8_t> request, AnswerAssembly& assembly,
                             const ChunkObserver& observer = {}, bool listenOnWhenMalformed = false);

private:
    Port& m_port;
    InputWaiter& m_stopWaiter;
    std::int32_t m_baud;
    std::chrono::microseconds m_timeout;
    // Bytes may be left over from an exchange that did not end well, or came
    // after an answer: they are discarded before the next request.
    bool m_lineDirty = false;
};

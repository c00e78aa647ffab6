#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "exchange/exchange_judge.h"
#include "exchange/line_echo.h"
#include "modbus/line_rules.h"
#include "net/stream_address.h"
#include "serial/byte_stream.h"
#include "serial/line_silence.h"

using MasterClock = std::chrono::steady_clock;

// How one exchange ended.
struct ExchangeOutcome {
    enum class End {
        Judged,     // the judge has the verdict
        Stopped,    // a stop signal came first; the exchange was dropped
        PortFailed, // the port failed a write, a wait or a read
    };
    End end = End::Judged;
    ExchangeJudge judge;
};

// The master's side of the line, one exchange at a time and synchronously.
// The line is the master's between exchanges: right before each request,
// whatever came since the last exchange (a late duplicate, noise) is
// discarded, and the request waits for the line to have been silent for a
// frame gap since the last byte sent or received (LineSilence, by the
// stream's timing), so that a device takes it for a new frame. Then the
// request is written, and the stream waited on and read until the judge has
// its verdict.
//
// Over Modbus TCP each request goes out as an MBAP frame (its address the
// unit id, its CRC dropped) with a transaction id that counts up from 1, so
// that an answer to an earlier one is told apart and discarded.
class Master {
public:
    // `stopWaiter` ends a wait when a stop comes (see StopSignals); `line` is
    // the devices' line, by which the judge times their answers (behind a
    // gateway, the gateway's line); `framing`, how the stream carries frames.
    Master(ByteStream& stream, InputWaiter& stopWaiter, const LineSettings& line, std::chrono::milliseconds timeout,
           StreamPortName::Framing framing = StreamPortName::Framing::Rtu);

    // For a scan, which changes speeds (the stream's line too).
    void setLine(const LineSettings& line) { m_line = line; }

    // The idle gap kept before each request in place of the default: a
    // frame gap of a serial line, none on a network stream. Devices behind
    // some gateways need one.
    void setGap(std::optional<std::chrono::microseconds> gap) { m_gap = gap; }

    // Whether the line returns each request (Off unless told). Auto learns
    // it from the first exchange that tells, and says what it found on
    // `notices`.
    void setEcho(LineEcho echo, std::FILE* notices);

    // Every chunk the port delivers, with the time since the request's write began.
    using ChunkObserver = std::function<void(std::span<const std::uint8_t>, std::chrono::microseconds)>;

    // The bytes the next exchange of `request` puts on the stream: the
    // request itself, or over Modbus TCP its MBAP frame with the next
    // transaction id.
    std::vector<std::uint8_t> wireFrame(std::span<const std::uint8_t> request) const;

    // Sends `request` (CRC included) and judges what comes back. With
    // `listenOnWhenMalformed`, an answer judged malformed is still listened
    // to (and shown to the observer) until the deadline.
    ExchangeOutcome exchange(std::span<const std::uint8_t> request, const ChunkObserver& observer = {},
                             bool listenOnWhenMalformed = false);

private:
    // Discards the input, then waits until the line has been silent for a
    // frame gap, dropping what comes meanwhile; input found queued makes the
    // line busy until the discard. A line that never falls silent gets the
    // request after the timeout all the same.
    ExchangeOutcome::End claimLine();

    ByteStream& m_stream;
    InputWaiter& m_stopWaiter;
    LineSettings m_line;
    std::chrono::microseconds m_timeout;
    LineEcho m_echo = LineEcho::Off;
    std::FILE* m_echoNotices = nullptr;
    LineSilence m_silence;
    std::optional<std::chrono::microseconds> m_gap;
    StreamPortName::Framing m_framing;
    std::uint16_t nextTransaction() const { return static_cast<std::uint16_t>(m_transaction + 1); }

    std::uint16_t m_transaction = 0; // the last one sent
};

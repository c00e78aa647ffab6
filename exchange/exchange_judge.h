#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

#include "exchange/answer_assembly.h"
#include "exchange/reading_record.h"
#include "modbus/line_rules.h"

// The one judge of an exchange: every verdict and every value that is
// stored, printed or plotted comes from here. It takes the bytes that came
// after its request went out and ends the wait for them:
//
// - with the answer's verdict, as soon as the answer is complete;
// - at the deadline: the answer has the timeout to begin once the request
//   has left the line, and once begun, the timeout plus twice its own time
//   on the line to be complete;
// - or when its owner gives up on it (the next request goes out, the port
//   closes): then it is "timeout: no reply" or "partial" like at the
//   deadline.
//
// One judge serves one request and gives one verdict; bytes after the
// answer's end are no part of it. Values come only with "ok", and only from
// that answer's bytes.
class ExchangeJudge {
public:
    using SteadyTime = std::chrono::steady_clock::time_point;

    // `request` as it goes on the wire, CRC included; no `timeout`: the wait
    // ends only with the answer or when given up.
    ExchangeJudge(std::span<const std::uint8_t> request, const LineSettings& line,
                  std::optional<std::chrono::microseconds> timeout);

    // The request's write began at `written`.
    void requestWritten(SteadyTime written);
    // Whether it did: a device may have heard the request.
    bool written() const { return m_written.has_value(); }

    // Bytes read from the line at `now`; returns how many belong to the
    // answer.
    std::uint32_t take(const std::uint8_t* bytes, std::uint32_t count, SteadyTime now);

    // The answer is complete: its verdict is known.
    bool complete() const { return m_assembly.complete(); }

    // When the wait ends if the answer is not complete by then; none while
    // the request has not been written, or without a timeout.
    std::optional<SteadyTime> deadline() const;

    // The answer's verdict; before it is complete, what came so far amounts
    // to once the wait is over.
    Verdict verdict() const { return m_assembly.verdict(); }

    // From the start of the request's write to the read that brought the
    // answer's last byte; none without a whole answer.
    std::optional<std::chrono::microseconds> turnaround() const;

    const AnswerAssembly& answer() const { return m_assembly; }

    // The exchange as the logs keep it: its verdict, turnaround and values.
    ReadingRecord record(std::chrono::system_clock::time_point time) const;

private:
    AnswerAssembly m_assembly;
    std::uint8_t m_address;
    LineSettings m_line;
    std::optional<std::chrono::microseconds> m_timeout;
    std::chrono::microseconds m_requestTime;
    std::optional<SteadyTime> m_written;
    std::optional<SteadyTime> m_firstByte;
    std::optional<SteadyTime> m_lastByte;
};

#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "exchange/answer_assembly.h"
#include "exchange/line_echo.h"
#include "exchange/mbap_answer.h"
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
//
// On a line that echoes, the request's own bytes come first: as many as the
// request has, counted, never recognised by their look (the answer to a
// write is byte for byte its request). Each must be the request's byte in
// its place; one that is not, or an echo cut short, is a collision, and no
// answer is taken after it. The answer's wait counts from the echo's end.
//
// `LineEcho::Auto` finds out from the bytes: the first that differs from the
// request's byte in its place says there is no echo; the whole request back
// says there is one, unless it is also a good answer to itself (a write):
// then bytes after it say echo, none until the deadline says none.
//
// Over Modbus TCP the request went out as an MBAP frame, and the bytes are
// judged by MbapAnswerJudge: frames of other transactions are discarded and
// counted, the one of the request's judged as its RTU frame would be. The
// deadline is the same: the gateway's line carries the request and the answer
// as RTU frames, and the timeout covers the network.
class ExchangeJudge {
public:
    using SteadyTime = std::chrono::steady_clock::time_point;

    // `request` as it goes on the line, CRC included; no `timeout`: the wait
    // ends only with the answer or when given up. With `mbapTransaction` the
    // request went out as a Modbus TCP frame of that transaction id, and no
    // echo comes back.
    ExchangeJudge(std::span<const std::uint8_t> request, const LineSettings& line,
                  std::optional<std::chrono::microseconds> timeout, LineEcho echo = LineEcho::Off,
                  std::optional<std::uint16_t> mbapTransaction = std::nullopt);

    // The request's write began at `written`.
    void requestWritten(SteadyTime written);
    // Whether it did: a device may have heard the request.
    bool written() const { return m_written.has_value(); }

    // Bytes read from the line at `now`; returns how many belong to the
    // echo or the answer.
    std::uint32_t take(const std::uint8_t* bytes, std::uint32_t count, SteadyTime now);

    // The answer is complete: its verdict is known.
    bool complete() const;

    // When the wait ends if the answer is not complete by then; none while
    // the request has not been written, or without a timeout.
    std::optional<SteadyTime> deadline() const;

    // The answer's verdict; before it is complete, what came so far amounts
    // to once the wait is over.
    Verdict verdict() const;

    // With `LineEcho::Auto`: whether the request came back, once the bytes
    // tell; asked when the wait is over, a whole request back that is also a
    // whole answer, with nothing after it, was the answer. With On or Off:
    // none.
    std::optional<bool> echoFound() const;

    // From the start of the request's write to the read that brought the
    // answer's last byte; none without a whole answer.
    std::optional<std::chrono::microseconds> turnaround() const;

    // The answer as its RTU frame; its values only with "ok".
    const AnswerAssembly& answer() const;

    // Over Modbus TCP: whole frames of other transactions discarded (a late
    // answer to an earlier request, a gateway's stray). 0 otherwise.
    std::int32_t discardedFrames() const { return m_mbap ? m_mbap->discarded() : 0; }

    // The exchange as the logs keep it: its verdict, turnaround and values.
    ReadingRecord record(std::chrono::system_clock::time_point time) const;

private:
    enum class EchoState {
        None,      // no echo on this line: every byte is the answer's
        Awaited,   // the echo is being read
        Ambiguous, // Auto: the whole request came back, and it is a good answer to itself
        Done,      // the echo is complete: the answer follows
        Collided,  // the echo differed from the request
    };

    // take() over Modbus TCP.
    std::uint32_t takeMbap(const std::uint8_t* bytes, std::uint32_t count, SteadyTime now);
    // Takes one byte as the echo's.
    void takeEchoByte(std::uint8_t byte, SteadyTime now);
    // The echo is complete: what follows is the answer.
    void echoEnded();

    std::vector<std::uint8_t> m_request;
    LineEcho m_echo;
    EchoState m_echoState;
    std::uint32_t m_echoTaken = 0;
    std::optional<SteadyTime> m_echoEnd;
    // Over RTU the answer; over Modbus TCP none ever comes into it.
    AnswerAssembly m_assembly;
    std::optional<MbapAnswerJudge> m_mbap;
    std::uint8_t m_address;
    LineSettings m_line;
    std::optional<std::chrono::microseconds> m_timeout;
    std::chrono::microseconds m_requestTime;
    std::optional<SteadyTime> m_written;
    // Of the answer; while the echo is awaited, of the echo.
    std::optional<SteadyTime> m_firstByte;
    std::optional<SteadyTime> m_lastByte;
};

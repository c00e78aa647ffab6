#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

#include "exchange/exchange_judge.h"
#include "exchange/reading.h"

// Follows the window's exchanges, one request at a time, and gives one
// record per request sent: its answer's verdict as soon as the judge has it,
// or, without a whole answer, "timeout" at the request's own deadline, when
// the next request goes out, or when the port closes. The window's bytes
// reach it exactly as they reach the window's display; those queued before
// the request went out, and those after its answer's end, belong to no
// answer. Window thread only. What the panel shows of the same bytes is the
// panel's byte machine's (app/core/display_assembly.h says how they differ).
//
// The window's receive timeout (its status bar) follows rules of its own; the
// records do not: each request's deadline counts from that request.
class AnswerTracker {
public:
    using SteadyTime = std::chrono::steady_clock::time_point;
    using WallTime = std::chrono::system_clock::time_point;

    // `request` went out, its write begun at `written` (`time` on the wall
    // clock), with `bytesBefore` received bytes queued but not yet read out.
    // No `timeout`: the request waits without end. With `mbapTransaction`
    // the RTU frame `request` went out as a Modbus TCP frame of that
    // transaction id. Returns the record of the request it ends, if that one
    // still waited.
    std::optional<Reading> requestSent(std::span<const std::uint8_t> request, const LineSettings& line,
                                             std::optional<std::chrono::microseconds> timeout,
                                             std::uint32_t bytesBefore, SteadyTime written, WallTime time,
                                             std::optional<std::uint16_t> mbapTransaction = std::nullopt);

    // Bytes read out at `now`: the record of the answer they complete.
    std::optional<Reading> bytesReceived(const std::uint8_t* bytes, std::uint32_t count, SteadyTime now);

    // When the waiting request's deadline comes; none while none waits, or
    // it waits without end.
    std::optional<SteadyTime> deadline() const;

    // The waiting request's deadline has come, or the port closed: its
    // record, if one still waited.
    std::optional<Reading> waitEnded();

    // The verdict of the latest record given; none before the first.
    const std::optional<Verdict>& lastVerdict() const { return m_lastVerdict; }

private:
    std::optional<ExchangeJudge> m_judge;
    WallTime m_time;
    std::uint32_t m_bytesBefore = 0;
    std::optional<Verdict> m_lastVerdict;
};

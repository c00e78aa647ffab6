#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "exchange/reading_record.h"

// The length of the normal answer to a write (0x06), or to a read (0x03) of
// `count` registers; a count a device must refuse gets a 5-byte exception.
std::int32_t normalAnswerLength(bool write, std::int32_t count);

// Follows the window's exchanges, one request at a time, and gives the
// record of each answer as its frame is checked, and of each request whose
// wait ended without one. Window thread only.
//
// A request's wait ends with the receive timeout, with the next request (the
// window then starts assembling afresh: the loop at one read a second does
// not wait for a longer timeout, and any byte received stops the timeout), or
// with the port's closing. Bytes that came by then make it "timeout: partial".
class AnswerTracker {
public:
    using SteadyTime = std::chrono::steady_clock::time_point;
    using WallTime = std::chrono::system_clock::time_point;

    // Just before the request's write. `function` 0x03 or 0x06.
    void requestSent(std::int32_t address, std::uint8_t function, std::int32_t answerLength, SteadyTime written);

    // The values the window shows of the frame being checked.
    void objectTemperatureShown(std::uint16_t raw) { m_shown.objectTemperature = raw; }
    void ambientTemperatureShown(std::int16_t raw) { m_shown.ambientTemperature = raw; }
    void emissivityShown(std::int16_t raw) { m_shown.emissivity = raw; }

    // A frame was checked, its values shown; `frame` holds at least its
    // address, function and first data byte. Every frame is an answer, also
    // one more after the first (a device that repeats itself): its
    // turnaround counts from the same write.
    ReadingRecord frameChecked(bool crcGood, const std::uint8_t* frame, SteadyTime lastByte, WallTime now);

    // The request still waiting, if any, ends without an answer; `received`
    // bytes of it came.
    std::optional<ReadingRecord> waitEnded(std::int32_t received, WallTime now);

private:
    std::int32_t m_address = 0;
    std::uint8_t m_function = 0;
    std::int32_t m_answerLength = 0;
    std::optional<SteadyTime> m_written;
    bool m_waiting = false;
    ReadingRecord m_shown;
};

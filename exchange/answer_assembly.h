#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "exchange/answer_frame.h"
#include "exchange/sensor_registers.h"
#include "exchange/verdict.h"

// What the answer to one request has to be, as the request itself says.
struct AnswerExpectation {
    std::uint8_t address = 0;
    std::uint8_t function = 0;
    // The length of the answer that was asked for; 0 when only the answer's
    // own bytes tell it.
    std::int32_t length = 0;
    // Of a read: the first item asked for.
    std::uint16_t firstItem = 0;
    // The request asks for what a device must refuse (a read of no items,
    // or of more than one answer holds): only an exception answers it.
    bool refusal = false;
    // A write is answered with its own request, or (several registers or
    // coils) the request's first six bytes: the bytes a good answer repeats.
    std::array<std::uint8_t, kWriteAnswerLength> echo{};
    std::int32_t echoLength = 0;
};

// The expectation of `request`, a whole frame with its CRC, at least the
// address and the function code.
AnswerExpectation expectationFor(std::span<const std::uint8_t> request);

// Assembles the answer to one request from the bytes the line delivers, in
// any chunks, and judges it against the request: address, function or its
// exception, CRC, the byte count of a read against the count asked, the echo
// of a write. Frames are delimited by the rules of answer_frame.h, the only
// function codes known being the one asked and its exception. A read answer
// whose byte count is not the one asked is malformed at its third byte: no
// need to wait for bytes that would not make it right.
class AnswerAssembly {
public:
    explicit AnswerAssembly(const AnswerExpectation& expectation);

    // Takes bytes from the line; returns how many of them belong to the
    // answer. Once the verdict is known it takes none.
    std::uint32_t take(const std::uint8_t* bytes, std::uint32_t count);

    // The verdict is known: the frame is complete, or its function code or
    // byte count is not the one asked, so no more bytes can change it.
    bool complete() const { return m_complete; }

    // The verdict of a complete answer. Asked before that, what the answer so
    // far comes to when the time is up: no reply, part of a frame, or, for a
    // function whose answer has no known length, the bytes judged as a frame.
    Verdict verdict() const;

    std::int32_t received() const { return m_received; }
    std::span<const std::uint8_t> frame() const { return {m_frame.data(), static_cast<std::size_t>(m_received)}; }

    // Of a good read answer: the value of the register `index` places after
    // the first one read.
    std::uint16_t readValue(std::int32_t index) const;

    // The sensor's values a good read of holding registers brought; none of
    // any other answer.
    SensorValues sensorValues() const;

    // The length the answer will have, as far as known: the one asked for,
    // else the answer's own; 0 when nothing tells it yet.
    std::int32_t expectedLength() const;

private:
    static constexpr std::int32_t kCapacity = lengthByByteCount(0xFF);

    Verdict judge() const;

    AnswerExpectation m_expectation;
    std::array<std::uint8_t, kCapacity> m_frame{};
    std::int32_t m_received = 0;
    std::int32_t m_length = 0; // 0 while not known
    bool m_lengthUnknowable = false;
    bool m_complete = false;
    Verdict m_verdict;
};

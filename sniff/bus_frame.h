#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// A frame read off a bus that another master drives: which way it went, to or
// from whom, and its fields as Modbus RTU lays them out; and the length rules
// of requests, beside those of answers in exchange/answer_frame.h.

// When bytes arrived, from an epoch the caller chooses (the pcap writer takes
// it as the Unix epoch).
using BusTime = std::chrono::microseconds;

enum class FrameDirection { Request, Answer, Noise };

struct BusFrame {
    FrameDirection direction = FrameDirection::Noise;
    // As on the wire, the CRC included; of noise, the bytes that made no frame.
    std::vector<std::uint8_t> bytes;
    // When the first and the last byte arrived: on a line read in chunks (a
    // USB adapter's latency timer) these are the chunks' times.
    BusTime firstByteAt{};
    BusTime lastByteAt{};

    std::uint8_t address = 0;
    std::uint8_t function = 0; // as on the wire: an exception's has kExceptionBit set
    // The first register or coil and how many: a read request's, a write's
    // (one for 0x05 and 0x06), and a read answer's once paired with its
    // request (the answer itself tells neither but the count of registers).
    std::optional<std::uint16_t> start;
    std::optional<std::uint16_t> count;
    // Register values: of a 0x03/0x04 answer, of a 0x10 request, the one of a
    // 0x06 request or answer; of 0x05, the coil's value word (FF00 on, 0000 off).
    std::vector<std::uint16_t> registers;
    // Bit bytes as on the wire, the lowest coil in the lowest bit: of a
    // 0x01/0x02 answer and of a 0x0F request.
    std::vector<std::uint8_t> bits;
    std::optional<std::uint8_t> exceptionCode;
};

// How far the first bytes of a frame tell its length.
struct FrameLength {
    enum class Kind {
        NotAFrame, // no frame of this direction starts so
        NeedMore,  // the length is in a byte not there yet
        Known,
    };
    Kind kind = Kind::NotAFrame;
    std::int32_t length = 0;
};

// The length of a request that starts with `head`: reads (0x01 to 0x04) and
// writes of one coil or register (0x05, 0x06) are 8 bytes, writes of several
// (0x0F, 0x10) 9 plus their byte count, which must fit their count. Address
// 1 to 247, or 0 (broadcast) for a write. Other functions are not known.
FrameLength requestLength(std::span<const std::uint8_t> head);

// The length of an answer that starts with `head`, by exchange's answer
// layout: reads count their bytes (an even number of them for registers),
// writes are 8 bytes, exceptions 5. Address 1 to 247.
FrameLength answerLength(std::span<const std::uint8_t> head);

// The length of the answer `request` asks for, when it is not an exception;
// 0 for a request that gets none (a broadcast).
std::int32_t expectedAnswerLength(const BusFrame& request);

// Whether a frame from `address` with `function` can be the answer to
// `request`: the same address, the same function or its exception.
bool mayAnswer(const BusFrame& request, std::uint8_t address, std::uint8_t function);

// A frame of `direction` from `bytes` (whole, CRC checked), with its fields.
BusFrame decodedFrame(FrameDirection direction, std::span<const std::uint8_t> bytes, BusTime firstByteAt,
                      BusTime lastByteAt);

#pragma once

#include "modbus/line_rules.h"
#include "sniff/bus_frame.h"

#include <chrono>
#include <cstdint>
#include <vector>

// Made-up traffic of a bus, laid on a line with its real timing and passed on
// as a reader would get it: byte by byte, or in a USB adapter's chunks.

using Bytes = std::vector<std::uint8_t>;

struct TrafficItem {
    FrameDirection direction; // noise: bytes that make no frame
    Bytes bytes;
    std::chrono::microseconds silenceAfter{0};
};

struct TimedByte {
    std::uint8_t value;
    BusTime at; // when its last bit is through
};

struct Chunk {
    BusTime at;
    Bytes bytes;
};

// Each byte one character time after the one before, each item's silence after it.
std::vector<TimedByte> onTheLine(const std::vector<TrafficItem>& items, const LineSettings& line, BusTime start);

// At every multiple of `period`, what came since, as a latency
// timer passes it on; quiet periods give no chunk.
std::vector<Chunk> inChunks(const std::vector<TimedByte>& line, std::chrono::microseconds period);

// Each byte at its own time.
std::vector<Chunk> byteByByte(const std::vector<TimedByte>& line);

// Frames as devices and masters send them, the CRC appended.
Bytes readRequest(std::uint8_t address, std::uint8_t function, std::uint16_t start, std::uint16_t count);
Bytes registersAnswer(std::uint8_t address, std::uint8_t function, const std::vector<std::uint16_t>& registers);
Bytes bitsAnswer(std::uint8_t address, std::uint8_t function, const Bytes& bits);
Bytes exceptionAnswer(std::uint8_t address, std::uint8_t function, std::uint8_t code);
Bytes writeSingle(std::uint8_t address, std::uint8_t function, std::uint16_t target, std::uint16_t value);
Bytes writeRegistersRequest(std::uint8_t address, std::uint16_t start, const std::vector<std::uint16_t>& values);
Bytes writeCoilsRequest(std::uint8_t address, std::uint16_t start, std::uint16_t count, const Bytes& bits);
Bytes writeSeveralAnswer(std::uint8_t address, std::uint8_t function, std::uint16_t start, std::uint16_t count);

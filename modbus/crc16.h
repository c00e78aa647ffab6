#pragma once

#include <cstdint>
#include <span>
#include <vector>

// The CRC of Modbus RTU frames: the one place that seals a frame and checks
// one (the simulated sensor keeps its own copy on purpose, as an independent
// peer).

// CRC-16/MODBUS of the first `count` bytes of `data`: initial value 0xFFFF,
// reflected polynomial 0xA001, no final XOR. The caller guarantees that
// `data` holds at least `count` bytes.
std::uint16_t modbusCrc16(const std::uint8_t* data, std::uint32_t count);

// `bytes` as they go on the wire: the CRC appended, low byte first.
std::vector<std::uint8_t> sealedFrame(std::vector<std::uint8_t> bytes);

// The CRC a sealed frame ends with; 0 for a frame shorter than a CRC.
std::uint16_t sealedCrc(std::span<const std::uint8_t> frame);

// Whether the last two of the `length` bytes of `frame` are the CRC of the
// ones before, low byte first.
bool frameCrcHolds(const std::uint8_t* frame, std::int32_t length);

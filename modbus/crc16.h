#pragma once

#include <cstdint>

// CRC-16/MODBUS of the first `count` bytes of `data`: initial value 0xFFFF,
// reflected polynomial 0xA001, no final XOR. On the wire the low byte goes
// first. The caller guarantees that `data` holds at least `count` bytes.
std::uint16_t modbusCrc16(const std::uint8_t* data, std::uint32_t count);

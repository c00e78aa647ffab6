#pragma once

#include "modbus/crc16.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

// `frame` followed by its CRC, low byte first.
inline Bytes sealed(Bytes frame)
{
    const std::uint16_t crc = modbusCrc16(frame.data(), static_cast<std::uint32_t>(frame.size()));
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
    return frame;
}

inline Bytes joined(const Bytes& first, const Bytes& second)
{
    Bytes all = first;
    all.insert(all.end(), second.begin(), second.end());
    return all;
}

// "01 03 0A ...", for failure messages.
inline std::string hexText(const Bytes& bytes)
{
    std::string text;
    for (std::uint8_t byte : bytes) {
        char pair[4];
        std::snprintf(pair, sizeof pair, "%02X ", byte);
        text += pair;
    }
    return text;
}

// The device at address 1 with emissivity 95, TO 25.34 and TA -1.00, and
// its answer to a read of registers 0 to 4 (CRC 0x4913).
inline const Bytes kReadAllRequest{0x01, 0x03, 0x00, 0x00, 0x00, 0x05, 0x85, 0xC9};
inline const Bytes kReadAllAnswer{0x01, 0x03, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00,
                                  0x5F, 0x09, 0xE6, 0xFF, 0x9C, 0x13, 0x49};

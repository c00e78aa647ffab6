#pragma once

#include <cstdint>
#include <vector>

#include "modbus/crc16.h"

// Request frames as they go on the wire, sealed with their CRC
// (modbus/crc16.h's sealedFrame).
std::vector<std::uint8_t> readRegistersRequest(std::uint8_t address, std::uint16_t start, std::uint16_t count);
std::vector<std::uint8_t> writeRegisterRequest(std::uint8_t address, std::uint16_t registerNumber, std::uint16_t value);

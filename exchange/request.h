#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A number as upper-case hex of its unsigned 32-bit value, zero-padded to
// `minDigits` and never cut: 5 -> "05", 256 -> "100", -1 -> "FFFFFFFF".
std::string hexNumberText(std::int32_t value, int minDigits);

struct DisplayIndices {
    std::uint8_t emissivity = 0;  // register 2
    std::uint8_t to = 0;          // register 3
    std::uint8_t ta = 0;          // register 4
};

// Where the low byte of each device value lies in the answer to a read of
// `count` registers from `start`; 0 where the register is not read.
DisplayIndices displayIndicesFor(std::int32_t start, std::int32_t count);

// The send box text: the address text, " ", `functionText` ("06 " or "03 ",
// its blank included), the two field texts and the CRC low byte, then high
// byte, separated by blanks: ("01", "03 ", "0000", "0005", 0xC985) gives
// "01 03 0000 0005 85 C9".
std::string sendBoxText(const std::string& addressText, const char* functionText, const std::string& field1Text,
                     const std::string& field2Text, std::uint16_t crc);

// Request frames as they go on the wire, the CRC appended low byte first.
std::vector<std::uint8_t> sealedFrame(std::vector<std::uint8_t> bytes);
std::vector<std::uint8_t> readRegistersRequest(std::uint8_t address, std::uint16_t start, std::uint16_t count);
std::vector<std::uint8_t> writeRegisterRequest(std::uint8_t address, std::uint16_t registerNumber, std::uint16_t value);

#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The send box: the text the window shows of each request, and the frame
// that text stands for.

// A number as upper-case hex of its unsigned 32-bit value, zero-padded to
// `minDigits` and never cut: 5 -> "05", 256 -> "100", -1 -> "FFFFFFFF".
std::string hexNumberText(std::int32_t value, int minDigits);

// The send box text: the address text, " ", `functionText` ("06 " or "03 ",
// its blank included), the two field texts and the CRC low byte, then high
// byte, separated by blanks: ("01", "03 ", "0000", "0005", 0xC985) gives
// "01 03 0000 0005 85 C9".
std::string sendBoxText(const std::string& addressText, const char* functionText, const std::string& field1Text,
                        const std::string& field2Text, std::uint16_t crc);

// The frame hex text stands for, sealed with its CRC: the bytes modbus/
// hex_digits.h's hexTextToBytes scans from it, so that entries too long for
// their field keep all their digits and pair from the start. Throws
// std::length_error for more data bytes than the frame buffer holds with
// its CRC.
std::vector<std::uint8_t> sendBoxFrame(std::string_view hexText);

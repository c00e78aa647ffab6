#pragma once

// Hex text, parsed here alone: the window's frames and the command line's
// raw bytes alike.

#include <cstdint>
#include <string_view>

// Value of one hex character: 0..15 for a digit of either case, -2 for a
// space, -1 for anything else (including every byte from 0x80 on).
int hexDigitValue(char c);

// Value of a one- or two-character hex text, 0..255; -1 for any other length
// or a character that is not a hex digit. A space is not rejected: its -2 is
// passed through (one character) or enters the sum (two characters).
int hexPairValue(std::string_view text);

// Scans hex frame text into bytes: pairs of hex digits from left to right,
// a lone digit is a byte of its own, any other character separates. Returns
// the number of bytes, or -1 when more than `capacity` bytes would result
// (nothing is written beyond `capacity` then).
long hexTextToBytes(std::string_view text, std::uint8_t* bytes, std::uint32_t capacity);

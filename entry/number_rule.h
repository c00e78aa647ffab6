#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

// Raised for an entry text that is not a whole number; what() is the text the
// error box shows: "'<text>' is not a valid integer value".
class ConversionError : public std::runtime_error {
public:
    explicit ConversionError(std::string_view text);
};

// Reads an entry as a signed 32-bit integer: optional leading blanks, an
// optional sign, then decimal digits, or hex digits after "$", "x", "X", "0x"
// or "0X"; nothing may follow. Throws ConversionError otherwise.
std::int32_t parseEntryInteger(std::string_view text);

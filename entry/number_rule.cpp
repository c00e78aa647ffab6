#include "entry/number_rule.h"

#include "modbus/hex_digits.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

// Value of `c` as a digit of `base` (10 or 16), or -1.
int digitValue(char c, unsigned base)
{
    const int value = hexDigitValue(c);
    return value >= 0 && value < static_cast<int>(base) ? value : -1;
}

bool isHexMark(char c)
{
    return c == '$' || c == 'x' || c == 'X';
}

std::string conversionMessage(std::string_view text)
{
    std::string message;
    message.reserve(text.size() + 32);
    message.append("'").append(text).append("' is not a valid integer value");
    return message;
}

} // namespace

ConversionError::ConversionError(std::string_view text) : std::runtime_error(conversionMessage(text)) {}

std::int32_t parseEntryInteger(std::string_view text)
{
    const std::size_t end = text.size();
    std::size_t i = 0;
    while (i < end && text[i] == ' ') {
        ++i;
    }

    bool negative = false;
    if (i < end && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }

    unsigned base = 10;
    if (i < end && isHexMark(text[i])) {
        base = 16;
        ++i;
    } else if (i + 1 < end && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }

    if (i == end) {
        throw ConversionError(text);
    }

    // The magnitude may reach 2^31 only when the sign makes it INT32_MIN.
    const std::uint64_t limit = negative ? 0x80000000u : 0x7FFFFFFFu;
    std::uint64_t magnitude = 0;
    for (; i < end; ++i) {
        const int digit = digitValue(text[i], base);
        if (digit < 0) {
            throw ConversionError(text);
        }
        magnitude = magnitude * base + static_cast<unsigned>(digit);
        if (magnitude > limit) {
            throw ConversionError(text);
        }
    }
    return static_cast<std::int32_t>(negative ? -static_cast<std::int64_t>(magnitude)
                                              : static_cast<std::int64_t>(magnitude));
}

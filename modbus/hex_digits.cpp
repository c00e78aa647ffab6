/*
 * Values hex characters by range tests and builds everything else on that: a pair is two such
 * values combined, and the scanner fills the caller's buffer one pair at a time, stopping when the
 * buffer is full. A space and an invalid character both value below zero, so the scanner treats
 * them alike as separators.
 */
#include "modbus/hex_digits.h"

namespace {

bool isHexDigit(char c)
{
    return hexDigitValue(c) >= 0;
}

} // namespace

int hexDigitValue(char c)
{
    if (c == ' ')
        return -2;
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

int hexPairValue(std::string_view text)
{
    if (text.size() == 1)
        return hexDigitValue(text[0]);
    if (text.size() != 2)
        return -1;
    const int high = hexDigitValue(text[0]);
    const int low = hexDigitValue(text[1]);
    if (high == -1 || low == -1)
        return -1;
    return high * 16 + low;
}

long hexTextToBytes(std::string_view text, std::uint8_t* bytes, std::uint32_t capacity)
{
    std::uint32_t count = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (!isHexDigit(text[pos])) {
            ++pos;
            continue;
        }
        if (count == capacity)
            return -1;
        int value = 0;
        if (pos + 1 < text.size() && isHexDigit(text[pos + 1])) {
            value = hexPairValue(text.substr(pos, 2));
        } else {
            const char lone[2] = {'0', text[pos]};
            value = hexPairValue(std::string_view(lone, 2));
        }
        bytes[count++] = static_cast<std::uint8_t>(value);
        // After a lone digit this also skips the character behind it, already known to be no hex
        // digit: "1 23" gives 0x01, 0x23.
        pos += 2;
    }
    return count;
}

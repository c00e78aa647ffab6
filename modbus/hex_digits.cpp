#include "modbus/hex_digits.h"

int HexDigitValue(char c)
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

int HexPairValue(std::string_view text)
{
    if (text.size() == 1)
        return HexDigitValue(text[0]);
    if (text.size() != 2)
        return -1;
    const int high = HexDigitValue(text[0]);
    const int low = HexDigitValue(text[1]);
    if (high == -1 || low == -1)
        return -1;
    return high * 16 + low;
}

#include "modbus/hex_digits.h"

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

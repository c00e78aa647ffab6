/*
 * Computes the times and tolerances of a serial line from its speed and framing. The bit count of
 * one character is the base: the line time, the frame gap and the write limit all multiply by it
 * and divide by the speed, so the speed must not be zero. The framing text is read and written
 * through one shared letter table.
 */
#include "modbus/line_rules.h"

namespace {

constexpr std::int32_t kDataBits = 8;
// Above this speed the silence between frames is a fixed time.
constexpr std::int32_t kFixedGapAbove = 19200;
constexpr std::chrono::microseconds kFixedGap{1750};

// Indexed by the Parity value, so the letters must keep the order of its enumerators.
constexpr char kParityLetters[] = {'N', 'E', 'O'};

} // namespace

const char* parityWord(Parity parity, const char* none, const char* even, const char* odd)
{
    switch (parity) {
    case Parity::None:
        return none;
    case Parity::Even:
        return even;
    case Parity::Odd:
        return odd;
    }
    return "?";
}

std::string framingName(const LineSettings& line)
{
    return std::string{'8', kParityLetters[static_cast<int>(line.parity)], static_cast<char>('0' + line.stopBits)};
}

bool takeFraming(std::string_view name, LineSettings& line)
{
    if (name.size() != 3 || name[0] != '8' || (name[2] != '1' && name[2] != '2'))
        return false;
    // Clearing bit 0x20 turns a lower-case letter into its capital, so "8e1" is taken like "8E1".
    const char letter = static_cast<char>(name[1] & ~0x20);
    for (const Parity parity : {Parity::None, Parity::Even, Parity::Odd}) {
        if (kParityLetters[static_cast<int>(parity)] == letter) {
            line.parity = parity;
            line.stopBits = name[2] - '0';
            return true;
        }
    }
    return false;
}

std::int32_t bitsPerCharacter(const LineSettings& line)
{
    return 1 + kDataBits + (line.parity == Parity::None ? 0 : 1) + line.stopBits;
}

std::chrono::microseconds lineTime(std::uint32_t bytes, const LineSettings& line)
{
    // Widened to 64 bits before multiplying, since bytes times bits times a million soon exceeds
    // 32 bits.
    return std::chrono::microseconds(static_cast<long long>(bytes) * bitsPerCharacter(line) * 1000000 / line.baud);
}

std::chrono::microseconds frameGap(const LineSettings& line)
{
    if (line.baud > kFixedGapAbove)
        return kFixedGap;
    // 3.5 characters, rounded up.
    const long long halfCharacters = 7LL * bitsPerCharacter(line) * 1000000;
    // Adding the divisor less one rounds up, so the gap is never too short: at 9600 8N2, 77000000
    // / 19200 is 4010.4 and gives 4011 microseconds.
    return std::chrono::microseconds((halfCharacters + 2LL * line.baud - 1) / (2LL * line.baud));
}

bool speedTaken(std::int32_t asked, std::int32_t inEffect)
{
    const long long difference = static_cast<long long>(inEffect) - asked;
    // Integer form of the 2 % test, limit included: for 9600 asked, a difference of 192 passes and
    // 193 fails.
    return (difference < 0 ? -difference : difference) * 100 <= static_cast<long long>(asked) * 2;
}

std::chrono::milliseconds writeLimit(std::uint32_t count, const LineSettings& line)
{
    const long long bits = static_cast<long long>(count) * bitsPerCharacter(line);
    const long long lineMilliseconds = (bits * 1000 + line.baud - 1) / line.baud;
    // Eight bytes at 9600 8N2 are 88 bits, 9.2 ms rounded up to 10, so the limit is 1020 ms.
    return std::chrono::milliseconds(2 * lineMilliseconds + 1000);
}

bool lineTaken(const LineSettings& asked, const LineSettings& inEffect)
{
    return speedTaken(asked.baud, inEffect.baud) && asked.parity == inEffect.parity &&
           asked.stopBits == inEffect.stopBits;
}

#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

// Timing and speed rules of a Modbus RTU line, shared by every master on it:
// what a character costs in time, the silence that separates frames, how
// long a driver may take to send one, and how far a speed read back may be
// off the one asked for.

enum class Parity { None, Even, Odd };

// A line of 8-bit characters, each with a start bit, the parity bit if any
// and one or two stop bits.
struct LineSettings {
    std::int32_t baud = 9600;
    Parity parity = Parity::None;
    std::int32_t stopBits = 2;

    friend bool operator==(const LineSettings&, const LineSettings&) = default;
};

// The word for `parity` among a language's three, given in the order None,
// Even, Odd: "no parity", "even parity", "odd parity".
const char* parityWord(Parity parity, const char* none, const char* even, const char* odd);

// The speeds a user may ask for, in bit/s: whatever the driver then makes of
// one is checked by what it reads back.
constexpr std::int32_t kLowestBaud = 50;
constexpr std::int32_t kHighestBaud = 4000000;

// The framing as people write it: "8N2", "8E1", "8O1", "8N1".
std::string framingName(const LineSettings& line);

// Sets `line`'s parity and stop bits from such a name (the speed stays);
// false, leaving it as it was, for anything else.
bool takeFraming(std::string_view name, LineSettings& line);

// Bits per character on the line: 11 at 8N2, 8E1 and 8O1, 10 at 8N1.
std::int32_t bitsPerCharacter(const LineSettings& line);

// The time `bytes` characters take on the line.
std::chrono::microseconds lineTime(std::uint32_t bytes, const LineSettings& line);

// The silence that ends a frame and must come before the next one: 3.5
// characters, and a fixed 1.75 ms above 19200 bit/s, where 3.5 characters
// would be shorter than most UARTs and drivers can keep apart.
std::chrono::microseconds frameGap(const LineSettings& line);

// Whether the speed read back, `inEffect`, is the one asked for: within the
// 2 % a UART tolerates. Drivers seldom refuse a speed: they keep the old one,
// clip it or round it, and report success.
bool speedTaken(std::int32_t asked, std::int32_t inEffect);

// Whether the line read back, `inEffect`, is the one asked for: the speed
// within the 2 %, the parity and the stop bits exactly. A driver may drop a
// framing bit it cannot do as silently as a speed.
bool lineTaken(const LineSettings& asked, const LineSettings& inEffect);

// A frame's own time on the line doubled, plus a second: a driver that has
// not taken the frame by then has stopped draining the line.
std::chrono::milliseconds writeLimit(std::uint32_t count, const LineSettings& line);

#pragma once

#include <cstdint>

// Whether characters sent at `lineSpeed` come through to a device whose own
// speed is `baud`, both in bits per second: within 2 %. A UART samples each
// bit near its middle, so the two ends' clocks may differ by a few per cent
// before the last bits of an 11-bit character slip; 2 % is a common
// allowance. At a speed further off, every character is garbled.
bool speedMatches(std::uint32_t lineSpeed, std::int32_t baud);

enum class SimParity { None, Even, Odd };

// How the simulator's characters are framed around their 8 data bits.
struct Framing {
    SimParity parity = SimParity::None;
    std::int32_t stopBits = 2;

    friend bool operator==(const Framing&, const Framing&) = default;
};

// Start bit, 8 data bits, the parity bit if any, the stop bits: 11 at 8N2,
// 8E1 and 8O1, 10 at 8N1.
std::int32_t bitsPerCharacter(const Framing& framing);

// Whether characters framed as `line` (the port's settings) come through to
// a device framed as `ours`. A receiver with one stop bit takes a second as
// idle line, but one that waits for two sees a framing error when the next
// character starts early; a parity bit that one end has and the other does
// not shifts every bit after the data. So they must agree. `parityVisible`
// false: the port cannot hold a parity (a pseudo-terminal), so only the
// stop bits are compared.
bool framingMatches(const Framing& line, const Framing& ours, bool parityVisible);

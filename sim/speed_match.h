#pragma once

#include <cstdint>

// Whether characters sent at `lineSpeed` come through to a device whose own
// speed is `baud`, both in bits per second: within 2 %. A UART samples each
// bit near its middle, so the two ends' clocks may differ by a few per cent
// before the last bits of an 11-bit character slip; 2 % is a common
// allowance. At a speed further off, every character is garbled.
bool speedMatches(std::uint32_t lineSpeed, std::int32_t baud);

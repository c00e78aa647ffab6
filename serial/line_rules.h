#pragma once

#include <chrono>
#include <cstdint>

// Timing and speed rules of a line of 11-bit characters (start, 8 data, two
// stop bits), shared by every master on it.

// The time `bytes` characters take on the line at `baud`.
std::chrono::microseconds lineTime(std::uint32_t bytes, std::int32_t baud);

// Whether the speed read back, `inEffect`, is the one asked for: within the
// 2 % a UART tolerates. Drivers seldom refuse a speed: they keep the old one,
// clip it or round it, and report success.
bool speedTaken(std::int32_t asked, std::int32_t inEffect);

// A frame's own time on the line doubled, plus a second: a driver that has
// not taken the frame by then has stopped draining the line.
std::chrono::milliseconds writeLimit(std::uint32_t count, std::int32_t baud);

#pragma once

#include <cstdint>

// Puts the terminal `fd` into raw mode at `baud` bits per second with 8 data
// bits, no parity and two stop bits; reads return at once with what is queued.
// Any speed the driver accepts works, standard or not. False: not applied.
bool applyRawLine(int fd, std::int32_t baud);

// The output speed the driver has in effect on `fd`; 0 if it cannot be read.
std::int32_t readLineSpeed(int fd);

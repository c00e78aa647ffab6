#pragma once

#include "modbus/line_rules.h"

// Puts the terminal `fd` into raw mode with `line`'s speed, parity and stop
// bits and 8 data bits; reads return at once with what is queued. Any speed
// the driver accepts works, standard or not. False: not applied.
bool applyRawLine(int fd, const LineSettings& line);

// The output speed, parity and stop bits the driver has in effect on `fd`; a
// speed of 0 if they cannot be read.
LineSettings readLine(int fd);

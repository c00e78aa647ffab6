#pragma once

#include <cstdint>
#include <optional>

#include "sim/speed_match.h"

// The input and output speeds of a terminal, in bits per second, read and
// set through termios2, so that non-standard speeds are what they are and not
// the nearest B constant. Kept apart: <asm/termbits.h> clashes with
// <termios.h>.
// The framing is read along with them, from the same record.
struct TerminalSpeeds {
    std::uint32_t input;
    std::uint32_t output;
    Framing framing;
};

// None when the terminal cannot be read (it has hung up).
std::optional<TerminalSpeeds> readTerminalSpeeds(int fd);

// Both speeds to `speed`, any number of bits per second.
bool setTerminalSpeed(int fd, std::uint32_t speed);

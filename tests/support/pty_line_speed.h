#pragma once

#include <cstdint>

// The output speed of the terminal `fd` in bits per second, read with
// termios2 so that non-standard speeds show as they are. Kept apart:
// <asm/termbits.h> clashes with <termios.h>.
std::uint32_t ptyLineSpeed(int fd);

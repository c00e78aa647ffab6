#pragma once

#include <cstddef>
#include <string_view>

// Names the system reports but others chose (a process's name, a USB
// descriptor's strings) may hold control characters, which would move a
// terminal's cursor or change its colour when printed. This finds them: C0,
// DEL, and C1 as UTF-8 encodes it (0xC2 0x80 to 0xC2 0x9F).

// How many bytes the control character at `text[i]` takes: 1 or 2; 0 when
// none starts there.
std::size_t controlCharacterAt(std::string_view text, std::size_t i);

#pragma once

// Maps the window's font faces to stand-ins installed on this system:
// "宋体" to a Song/Ming face, "MS Sans Serif" to Tahoma. Call once after the
// application object exists.
void installFontStandIns();

#include "sim/speed_match.h"

bool speedMatches(std::uint32_t lineSpeed, std::int32_t baud)
{
    const std::int64_t difference = std::int64_t{lineSpeed} - baud;
    // |difference| <= 2 % of baud, in whole numbers.
    return difference * 50 <= baud && -difference * 50 <= baud;
}

std::int32_t bitsPerCharacter(const Framing& framing)
{
    return 1 + 8 + (framing.parity == SimParity::None ? 0 : 1) + framing.stopBits;
}

bool framingMatches(const Framing& line, const Framing& ours, bool parityVisible)
{
    return line.stopBits == ours.stopBits && (!parityVisible || line.parity == ours.parity);
}

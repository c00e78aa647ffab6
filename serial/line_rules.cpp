#include "serial/line_rules.h"

namespace {

constexpr long long kBitsPerCharacter = 11;

} // namespace

std::chrono::microseconds lineTime(std::uint32_t bytes, std::int32_t baud)
{
    return std::chrono::microseconds(static_cast<long long>(bytes) * kBitsPerCharacter * 1000000 / baud);
}

bool speedTaken(std::int32_t asked, std::int32_t inEffect)
{
    const long long difference = static_cast<long long>(inEffect) - asked;
    return (difference < 0 ? -difference : difference) * 100 <= static_cast<long long>(asked) * 2;
}

std::chrono::milliseconds writeLimit(std::uint32_t count, std::int32_t baud)
{
    const long long lineMilliseconds = (static_cast<long long>(count) * kBitsPerCharacter * 1000 + baud - 1) / baud;
    return std::chrono::milliseconds(2 * lineMilliseconds + 1000);
}

#include "app/core/display_state.h"

#include "exchange/sensor_registers.h"

namespace {

// Low byte of register `reg` in the answer to a read of `count` registers
// from `start`, or 0 when the read does not cover it.
std::uint8_t lowByteIndex(std::int32_t reg, std::int32_t start, std::int32_t count)
{
    // reg - start is small here, so the comparison with count cannot overflow.
    if (reg < start || reg - start >= count) {
        return 0;
    }
    return static_cast<std::uint8_t>(4 + 2 * (reg - start));
}

} // namespace

void resetAssembly(DisplayState& state)
{
    state.rxExpectedLen = 0;
    state.rxPos = 0;
    state.rxFrameDone = false;
}

DisplayIndices displayIndicesFor(std::int32_t start, std::int32_t count)
{
    if (start < 0 || start > kAmbientTemperatureRegister) {
        return {};
    }
    DisplayIndices indices;
    indices.emissivity = lowByteIndex(kEmissivityRegister, start, count);
    indices.to = lowByteIndex(kObjectTemperatureRegister, start, count);
    indices.ta = lowByteIndex(kAmbientTemperatureRegister, start, count);
    return indices;
}

#include "sim/sensor_bus.h"

#include <algorithm>
#include <optional>

namespace {

// Hundredths of a degree between the starting values of neighbours on a line.
constexpr std::int32_t kObjectStep = 100;
constexpr std::int32_t kAmbientStep = 10;

} // namespace

SensorBus::SensorBus(const std::vector<std::uint8_t>& addresses, const DeviceSettings& settings)
{
    DeviceSettings next = settings;
    for (const std::uint8_t address : addresses) {
        m_seats.push_back({SimDevice(address, next), SensorState::Answering});
        next.objectTemperature += kObjectStep;
        next.ambientTemperature += kAmbientStep;
    }
}

std::vector<std::uint8_t> SensorBus::handleFrame(std::span<const std::uint8_t> frame,
                                                 std::chrono::steady_clock::duration elapsed)
{
    std::vector<std::uint8_t> answer;
    for (Seat& seat : m_seats) {
        if (seat.state == SensorState::Gone)
            continue;
        seat.device.updateTemperatures(elapsed);
        std::optional<SimDevice> kept;
        if (seat.state == SensorState::Keeping)
            kept = seat.device;
        std::vector<std::uint8_t> own = seat.device.handleFrame(frame);
        if (kept)
            seat.device = std::move(*kept);
        if (seat.state != SensorState::Silent && !own.empty())
            answer = std::move(own);
    }
    return answer;
}

bool SensorBus::setState(const std::vector<std::uint8_t>& addresses, SensorState state, std::string& error)
{
    for (const std::uint8_t address : addresses) {
        if (seat(address) == nullptr) {
            error = "no sensor at address " + std::to_string(address);
            return false;
        }
    }
    for (const std::uint8_t address : addresses)
        seat(address)->state = state;
    return true;
}

SensorBus::Seat* SensorBus::seat(std::uint8_t address)
{
    const auto found = std::find_if(m_seats.begin(), m_seats.end(),
                                    [&](const Seat& seat) { return seat.device.address() == address; });
    return found == m_seats.end() ? nullptr : &*found;
}

#include "sim/sim_device.h"

#include "modbus/crc16.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// TO wanders up to 7.5 degrees either side of its start (25 to 40 from the
// default start), TA half a degree; both with a few hundredths of noise.
constexpr std::int32_t kObjectSwing = 750;
constexpr std::int32_t kObjectNoise = 5;
constexpr std::int32_t kAmbientSwing = 50;
constexpr std::int32_t kAmbientNoise = 2;

// Periods of the two swings, in seconds: slow enough that a reading once a
// second changes by a few tenths at most.
constexpr double kLongPeriod = 300.0;
constexpr double kShortPeriod = 77.0;

constexpr std::size_t kRequestLength = 8;
constexpr std::uint16_t kMaxReadCount = 125;

std::uint16_t fieldAt(std::span<const std::uint8_t> frame, std::size_t offset)
{
    return static_cast<std::uint16_t>(frame[offset] << 8 | frame[offset + 1]);
}

void appendField(std::vector<std::uint8_t>& frame, std::uint16_t value)
{
    frame.push_back(static_cast<std::uint8_t>(value >> 8));
    frame.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

std::uint16_t encodeTemperature(std::int32_t hundredths, std::int32_t min, std::int32_t max)
{
    return static_cast<std::uint16_t>(std::clamp(hundredths, min, max));
}

} // namespace

void appendCrc(std::vector<std::uint8_t>& frame)
{
    const std::uint16_t crc = modbusCrc16(frame.data(), static_cast<std::uint32_t>(frame.size()));
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
}

bool hasValidCrc(std::span<const std::uint8_t> frame)
{
    if (frame.size() < 3)
        return false;
    const std::size_t dataLength = frame.size() - 2;
    const std::uint16_t crc = modbusCrc16(frame.data(), static_cast<std::uint32_t>(dataLength));
    return frame[dataLength] == (crc & 0xFF) && frame[dataLength + 1] == (crc >> 8);
}

TemperatureDrift::TemperatureDrift(std::int32_t centre, std::int32_t swing, std::int32_t noise,
                                   std::uint32_t seed)
    : m_centre(centre), m_swing(swing), m_noise(-noise, noise), m_random(seed)
{
}

std::int32_t TemperatureDrift::valueAt(std::chrono::steady_clock::duration elapsed)
{
    const double seconds = std::chrono::duration<double>(elapsed).count();
    const double turn = 2.0 * std::numbers::pi * seconds;
    const double shape = 0.6 * std::sin(turn / kLongPeriod) + 0.4 * std::sin(turn / kShortPeriod);
    return m_centre + static_cast<std::int32_t>(std::lround(m_swing * shape)) + m_noise(m_random);
}

SimDevice::SimDevice(std::uint8_t address, const DeviceSettings& settings)
    : m_address(address), m_fixed(settings.fixed), m_registers(kRegisterCount, 0),
      m_objectDrift(settings.objectTemperature, kObjectSwing, kObjectNoise, 2u * address - 1),
      m_ambientDrift(settings.ambientTemperature, kAmbientSwing, kAmbientNoise, 2u * address)
{
    m_registers[kEmissivityRegister] = static_cast<std::uint16_t>(settings.emissivity);
    m_registers[kObjectTemperatureRegister] =
        encodeTemperature(settings.objectTemperature, kObjectTemperatureMin, kObjectTemperatureMax);
    m_registers[kAmbientTemperatureRegister] =
        encodeTemperature(settings.ambientTemperature, kAmbientTemperatureMin, kAmbientTemperatureMax);
}

void SimDevice::updateTemperatures(std::chrono::steady_clock::duration elapsed)
{
    if (m_fixed)
        return;
    m_registers[kObjectTemperatureRegister] =
        encodeTemperature(m_objectDrift.valueAt(elapsed), kObjectTemperatureMin, kObjectTemperatureMax);
    m_registers[kAmbientTemperatureRegister] =
        encodeTemperature(m_ambientDrift.valueAt(elapsed), kAmbientTemperatureMin, kAmbientTemperatureMax);
}

std::vector<std::uint8_t> SimDevice::handleFrame(std::span<const std::uint8_t> frame)
{
    // Address, function and the two CRC bytes at the least.
    if (frame.size() < 4 || !hasValidCrc(frame))
        return {};
    const std::uint8_t address = frame[0];
    if (address != m_address && address != kBroadcastAddress)
        return {};

    std::vector<std::uint8_t> answer;
    switch (frame[1]) {
    case kReadHoldingRegisters:
        answer = readRegisters(frame);
        break;
    case kWriteSingleRegister:
        answer = writeRegister(frame);
        break;
    default:
        answer = exception(frame[1], kIllegalFunction);
        break;
    }
    if (address == kBroadcastAddress)
        return {};
    return answer;
}

std::vector<std::uint8_t> SimDevice::readRegisters(std::span<const std::uint8_t> frame) const
{
    if (frame.size() != kRequestLength)
        return exception(kReadHoldingRegisters, kIllegalDataValue);
    const std::uint16_t start = fieldAt(frame, 2);
    const std::uint16_t count = fieldAt(frame, 4);
    if (count == 0 || count > kMaxReadCount)
        return exception(kReadHoldingRegisters, kIllegalDataValue);
    if (start + count > kRegisterCount)
        return exception(kReadHoldingRegisters, kIllegalDataAddress);

    std::vector<std::uint8_t> answer{m_address, kReadHoldingRegisters, static_cast<std::uint8_t>(count * 2)};
    for (std::uint16_t index = start; index < start + count; ++index)
        appendField(answer, m_registers[index]);
    appendCrc(answer);
    return answer;
}

std::vector<std::uint8_t> SimDevice::writeRegister(std::span<const std::uint8_t> frame)
{
    if (frame.size() != kRequestLength)
        return exception(kWriteSingleRegister, kIllegalDataValue);
    const std::uint16_t index = fieldAt(frame, 2);
    // TO and TA are measured, not set.
    if (index >= kObjectTemperatureRegister)
        return exception(kWriteSingleRegister, kIllegalDataAddress);
    m_registers[index] = fieldAt(frame, 4);
    // The answer to a write is the request itself, CRC and all.
    return {frame.begin(), frame.end()};
}

std::vector<std::uint8_t> SimDevice::exception(std::uint8_t function, std::uint8_t code) const
{
    std::vector<std::uint8_t> answer{m_address, static_cast<std::uint8_t>(function | 0x80), code};
    appendCrc(answer);
    return answer;
}

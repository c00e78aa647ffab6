#pragma once

#include <chrono>
#include <cstdint>
#include <random>
#include <span>
#include <vector>

// Register numbers of the sensor.
constexpr std::uint16_t kEmissivityRegister = 2;
constexpr std::uint16_t kObjectTemperatureRegister = 3;  // TO, unsigned hundredths of a degree
constexpr std::uint16_t kAmbientTemperatureRegister = 4; // TA, signed hundredths of a degree
constexpr std::uint16_t kRegisterCount = 5;

constexpr std::uint8_t kReadHoldingRegisters = 0x03;
constexpr std::uint8_t kWriteSingleRegister = 0x06;
constexpr std::uint8_t kBroadcastAddress = 0;

constexpr std::uint8_t kIllegalFunction = 0x01;
constexpr std::uint8_t kIllegalDataAddress = 0x02;
constexpr std::uint8_t kIllegalDataValue = 0x03;

// Temperatures in hundredths of a degree: TO is an unsigned register, TA a
// signed one. A drifting value stops at the end of its register's range.
constexpr std::int32_t kObjectTemperatureMin = 0;
constexpr std::int32_t kObjectTemperatureMax = 65535;
constexpr std::int32_t kAmbientTemperatureMin = -32768;
constexpr std::int32_t kAmbientTemperatureMax = 32767;

struct DeviceSettings {
    std::int16_t emissivity = 95;
    std::int32_t objectTemperature = 3250;  // hundredths of a degree
    std::int32_t ambientTemperature = 2200; // hundredths of a degree
    bool fixed = false;                     // temperatures stay at their starting values
};

// A slowly wandering temperature: two slow swings around its centre, so it
// stays within `swing` of it, plus a little noise on every reading.
class TemperatureDrift {
public:
    TemperatureDrift(std::int32_t centre, std::int32_t swing, std::int32_t noise, std::uint32_t seed);

    // Hundredths of a degree, `elapsed` after the start.
    std::int32_t valueAt(std::chrono::steady_clock::duration elapsed);

private:
    std::int32_t m_centre;
    std::int32_t m_swing;
    std::uniform_int_distribution<std::int32_t> m_noise;
    std::minstd_rand m_random;
};

// The sensor's five holding registers and its answers to requests.
class SimDevice {
public:
    // Its noise depends on its address, so sensors on one line differ.
    SimDevice(std::uint8_t address, const DeviceSettings& settings);

    // Brings TO and TA to their values `elapsed` after the start; a fixed
    // device keeps its starting values.
    void updateTemperatures(std::chrono::steady_clock::duration elapsed);

    // One frame as delimited on the line, its CRC included. Returns the
    // answer, CRC low byte first; empty when nothing is to be sent: a frame
    // with a bad CRC, for another device, or broadcast (writes to address 0
    // are applied but never answered).
    std::vector<std::uint8_t> handleFrame(std::span<const std::uint8_t> frame);

    std::uint16_t registerValue(std::uint16_t index) const { return m_registers.at(index); }
    std::uint8_t address() const { return m_address; }

private:
    std::vector<std::uint8_t> readRegisters(std::span<const std::uint8_t> frame) const;
    std::vector<std::uint8_t> writeRegister(std::span<const std::uint8_t> frame);
    std::vector<std::uint8_t> exception(std::uint8_t function, std::uint8_t code) const;

    std::uint8_t m_address;
    bool m_fixed;
    std::vector<std::uint16_t> m_registers;
    TemperatureDrift m_objectDrift;
    TemperatureDrift m_ambientDrift;
};

// Appends the CRC of `frame`, low byte first.
void appendCrc(std::vector<std::uint8_t>& frame);

// True when the last two bytes are the CRC of the bytes before them.
bool hasValidCrc(std::span<const std::uint8_t> frame);

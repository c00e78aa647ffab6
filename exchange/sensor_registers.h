#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// The sensor's holding registers: 2 the emissivity (signed), 3 the object
// temperature TO (unsigned) and 4 the ambient temperature TA (signed), both
// in hundredths of a degree Celsius.
constexpr std::uint16_t kEmissivityRegister = 2;
constexpr std::uint16_t kObjectTemperatureRegister = 3;
constexpr std::uint16_t kAmbientTemperatureRegister = 4;

// The emissivities a sensor is set to, in percent: what `emissivity VALUE`, a
// value sent through the broker and Home Assistant's number entity all take.
constexpr std::int32_t kLowestEmissivity = 1;
constexpr std::int32_t kHighestEmissivity = 100;

// Registers 0 to 4, read as one block, hold all three.
constexpr std::uint16_t kSensorBlockStart = 0;
constexpr std::uint16_t kSensorBlockCount = 5;

// The raw values a read brought, each present only when the read held it.
struct SensorValues {
    std::optional<std::uint16_t> objectTemperature;
    std::optional<std::int16_t> ambientTemperature;
    std::optional<std::int16_t> emissivity;
};

// The values among `data`, the data bytes of an answer to a read of
// `data.size() / 2` registers from `firstRegister`, high byte first.
SensorValues sensorValuesIn(std::uint16_t firstRegister, std::span<const std::uint8_t> data);

// "###0.00" of hundredths: 2534 -> "25.34", -1 -> "-0.01", with the given
// decimal separator.
std::string formatHundredths(std::int32_t hundredths, const std::string& decimalSeparator);
// The same, appended to `text`.
void appendHundredths(std::string& text, std::int32_t hundredths, std::string_view decimalSeparator);

// "TO 25.34 °C  TA -1.00 °C  emissivity 95", of a read that held all three.
std::string sensorValuesText(std::uint16_t objectTemperature, std::int16_t ambientTemperature, std::int16_t emissivity);

// An emissivity sent as text (a command's payload), read by the entries'
// number rule and checked against the range: the value, or why it is
// refused.
struct EmissivityCommandValue {
    std::uint16_t value = 0;
    std::string refusal; // empty: none
};
EmissivityCommandValue emissivityCommandValue(std::string_view text);

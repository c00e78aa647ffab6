#include "exchange/sensor_registers.h"

#include "entry/number_rule.h"

#include <charconv>

namespace {

// The value of `reg` among `data`, if the read held it.
std::optional<std::uint16_t> registerIn(std::uint16_t reg, std::uint16_t firstRegister,
                                        std::span<const std::uint8_t> data)
{
    if (reg < firstRegister)
        return std::nullopt;
    const std::size_t high = 2 * static_cast<std::size_t>(reg - firstRegister);
    if (high + 1 >= data.size())
        return std::nullopt;
    return static_cast<std::uint16_t>(data[high] << 8 | data[high + 1]);
}

template <typename T> std::optional<T> as(std::optional<std::uint16_t> value)
{
    return value ? std::optional<T>(static_cast<T>(*value)) : std::nullopt;
}

} // namespace

SensorValues sensorValuesIn(std::uint16_t firstRegister, std::span<const std::uint8_t> data)
{
    return {registerIn(kObjectTemperatureRegister, firstRegister, data),
            as<std::int16_t>(registerIn(kAmbientTemperatureRegister, firstRegister, data)),
            as<std::int16_t>(registerIn(kEmissivityRegister, firstRegister, data))};
}

std::string formatHundredths(std::int32_t hundredths, const std::string& decimalSeparator)
{
    std::string text;
    appendHundredths(text, hundredths, decimalSeparator);
    return text;
}

void appendHundredths(std::string& text, std::int32_t hundredths, std::string_view decimalSeparator)
{
    const bool negative = hundredths < 0;
    const std::uint32_t magnitude =
        negative ? 0u - static_cast<std::uint32_t>(hundredths) : static_cast<std::uint32_t>(hundredths);
    char whole[10];
    char* end = std::to_chars(whole, whole + sizeof whole, magnitude / 100).ptr;
    const char fraction[2] = {static_cast<char>('0' + magnitude % 100 / 10), static_cast<char>('0' + magnitude % 10)};
    if (negative)
        text += '-';
    text.append(whole, end).append(decimalSeparator).append(fraction, sizeof fraction);
}

std::string sensorValuesText(std::uint16_t objectTemperature, std::int16_t ambientTemperature, std::int16_t emissivity)
{
    return "TO " + formatHundredths(objectTemperature, ".") + " °C  TA " + formatHundredths(ambientTemperature, ".") +
           " °C  emissivity " + std::to_string(emissivity);
}

EmissivityCommandValue emissivityCommandValue(std::string_view text)
{
    std::int32_t value = 0;
    try {
        value = parseEntryInteger(text);
    } catch (const ConversionError& error) {
        return {0, error.what()};
    }
    if (value < kLowestEmissivity || value > kHighestEmissivity)
        return {0, std::to_string(value) + " is outside " + std::to_string(kLowestEmissivity) + " to " +
                       std::to_string(kHighestEmissivity)};
    return {static_cast<std::uint16_t>(value), {}};
}

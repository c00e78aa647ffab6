#include "exchange/request.h"

#include "exchange/answer_frame.h"
#include "exchange/sensor_registers.h"
#include "modbus/crc16.h"

#include <algorithm>

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

std::string byteText(unsigned byte)
{
    return {kHexDigits[(byte >> 4) & 0xF], kHexDigits[byte & 0xF]};
}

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

std::string hexNumberText(std::int32_t value, int minDigits)
{
    auto bits = static_cast<std::uint32_t>(value);
    std::string digits;
    do {
        digits.push_back(kHexDigits[bits & 0xF]);
        bits >>= 4;
    } while (bits != 0);
    if (static_cast<int>(digits.size()) < minDigits) {
        digits.append(static_cast<std::size_t>(minDigits) - digits.size(), '0');
    }
    std::reverse(digits.begin(), digits.end());
    return digits;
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

std::string sendBoxText(const std::string& addressText, const char* functionText, const std::string& field1Text,
                     const std::string& field2Text, std::uint16_t crc)
{
    // The CRC goes low byte first, as on the wire.
    return addressText + " " + functionText + field1Text + " " + field2Text + " " + byteText(crc & 0xFF) + " " +
           byteText(crc >> 8);
}

std::vector<std::uint8_t> sealedFrame(std::vector<std::uint8_t> bytes)
{
    const std::uint16_t crc = modbusCrc16(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    bytes.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(crc >> 8));
    return bytes;
}

namespace {

std::vector<std::uint8_t> twoFieldRequest(std::uint8_t address, std::uint8_t function, std::uint16_t first,
                                          std::uint16_t second)
{
    return sealedFrame({address, function, static_cast<std::uint8_t>(first >> 8), static_cast<std::uint8_t>(first),
                        static_cast<std::uint8_t>(second >> 8), static_cast<std::uint8_t>(second)});
}

} // namespace

std::vector<std::uint8_t> readRegistersRequest(std::uint8_t address, std::uint16_t start, std::uint16_t count)
{
    return twoFieldRequest(address, kReadHoldingRegisters, start, count);
}

std::vector<std::uint8_t> writeRegisterRequest(std::uint8_t address, std::uint16_t registerNumber, std::uint16_t value)
{
    return twoFieldRequest(address, kWriteSingleRegister, registerNumber, value);
}

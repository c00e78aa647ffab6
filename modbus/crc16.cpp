#include "modbus/crc16.h"

#include <array>

namespace {

// The CRC's step over one byte, worked out for each of the 256 bytes when the
// program is built: an answer is checked with one look-up a byte instead of
// eight shifts.
constexpr std::array<std::uint16_t, 256> kByteSteps = [] {
    std::array<std::uint16_t, 256> steps{};
    for (std::uint32_t byte = 0; byte < steps.size(); ++byte) {
        std::uint32_t crc = byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1u) != 0 ? (crc >> 1) ^ 0xA001u : crc >> 1;
        steps[byte] = static_cast<std::uint16_t>(crc);
    }
    return steps;
}();

} // namespace

std::uint16_t modbusCrc16(const std::uint8_t* data, std::uint32_t count)
{
    std::uint16_t crc = 0xFFFF;
    for (std::uint32_t i = 0; i < count; ++i)
        crc = static_cast<std::uint16_t>((crc >> 8) ^ kByteSteps[(crc ^ data[i]) & 0xFFu]);
    return crc;
}

std::vector<std::uint8_t> sealedFrame(std::vector<std::uint8_t> bytes)
{
    const std::uint16_t crc = modbusCrc16(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    // The low byte of the CRC goes first on the wire.
    bytes.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(crc >> 8));
    return bytes;
}

std::uint16_t sealedCrc(std::span<const std::uint8_t> frame)
{
    if (frame.size() < 2)
        return 0;
    return static_cast<std::uint16_t>(frame[frame.size() - 1] << 8 | frame[frame.size() - 2]);
}

bool frameCrcHolds(const std::uint8_t* frame, std::int32_t length)
{
    if (length < 2)
        return false;
    const std::uint16_t computed = modbusCrc16(frame, static_cast<std::uint32_t>(length - 2));
    return computed == sealedCrc({frame, static_cast<std::size_t>(length)});
}

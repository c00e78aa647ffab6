/*
 * Formats a request's numbers as hex for the send box and turns hex text back into a frame with
 * its CRC. The two directions are separate: sendBoxText only joins texts and a CRC it is given,
 * while sendBoxFrame computes the CRC by sealing the scanned bytes.
 */
#include "app/core/send_box.h"

#include "app/core/display_state.h"
#include "modbus/crc16.h"
#include "modbus/hex_digits.h"

#include <algorithm>
#include <stdexcept>

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

std::string byteText(unsigned byte)
{
    return {kHexDigits[(byte >> 4) & 0xF], kHexDigits[byte & 0xF]};
}

} // namespace

std::string hexNumberText(std::int32_t value, int minDigits)
{
    // Unsigned, so that the shifts bring in zeros and the loop ends for negative values too.
    auto bits = static_cast<std::uint32_t>(value);
    std::string digits;
    do {
        digits.push_back(kHexDigits[bits & 0xF]);
        bits >>= 4;
    } while (bits != 0);
    if (static_cast<int>(digits.size()) < minDigits) {
        // Digits are still lowest first here, so zeros appended now end up leading: 256 with 4
        // digits goes "001", "0010", then "0100".
        digits.append(static_cast<std::size_t>(minDigits) - digits.size(), '0');
    }
    std::reverse(digits.begin(), digits.end());
    return digits;
}

std::string sendBoxText(const std::string& addressText, const char* functionText, const std::string& field1Text,
                        const std::string& field2Text, std::uint16_t crc)
{
    // The CRC goes low byte first, as on the wire.
    return addressText + " " + functionText + field1Text + " " + field2Text + " " + byteText(crc & 0xFF) + " " +
           byteText(crc >> 8);
}

std::vector<std::uint8_t> sendBoxFrame(std::string_view hexText)
{
    std::vector<std::uint8_t> bytes(kFrameBufferSize - 2);
    const long scanned = hexTextToBytes(hexText, bytes.data(), kFrameBufferSize - 2);
    if (scanned < 0)
        throw std::length_error("hex frame text holds more bytes than the frame buffer");
    bytes.resize(static_cast<std::size_t>(scanned));
    return sealedFrame(std::move(bytes));
}

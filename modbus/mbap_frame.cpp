/*
 * Converts Modbus messages between their TCP and serial forms by swapping what surrounds the PDU,
 * which is copied unchanged. Header words are read and written high byte first by two small
 * helpers, while the serial CRC goes low byte first.
 */
#include "modbus/mbap_frame.h"

#include "modbus/crc16.h"

namespace {

std::uint16_t wordAt(const std::uint8_t* bytes)
{
    return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
}

void appendWord(std::vector<std::uint8_t>& bytes, std::uint16_t word)
{
    bytes.push_back(static_cast<std::uint8_t>(word >> 8));
    bytes.push_back(static_cast<std::uint8_t>(word & 0xFF));
}

} // namespace

std::optional<MbapHeader> mbapHeaderAt(std::span<const std::uint8_t> bytes)
{
    // Too few bytes is no error here but a sign to wait for more; the field values themselves are
    // not checked.
    if (bytes.size() < kMbapHeaderLength)
        return std::nullopt;
    return MbapHeader{wordAt(&bytes[0]), wordAt(&bytes[2]), wordAt(&bytes[4]), bytes[6]};
}

std::vector<std::uint8_t> mbapFrame(std::uint16_t transaction, std::uint8_t unit, std::span<const std::uint8_t> pdu)
{
    std::vector<std::uint8_t> frame;
    frame.reserve(kMbapHeaderLength + pdu.size());
    appendWord(frame, transaction);
    appendWord(frame, kModbusProtocolId);
    // The length field counts the unit id too: a five-byte PDU gives 6.
    appendWord(frame, static_cast<std::uint16_t>(pdu.size() + 1));
    frame.push_back(unit);
    frame.insert(frame.end(), pdu.begin(), pdu.end());
    return frame;
}

std::vector<std::uint8_t> mbapFromRtu(std::span<const std::uint8_t> rtuFrame, std::uint16_t transaction)
{
    // An eight-byte request yields the five bytes from index 1, leaving out the two of the CRC. A
    // frame under three bytes would make the subtraction wrap around.
    return mbapFrame(transaction, rtuFrame[0], rtuFrame.subspan(1, rtuFrame.size() - kRtuFrameOverhead));
}

std::vector<std::uint8_t> rtuFromPdu(std::uint8_t unit, std::span<const std::uint8_t> pdu)
{
    std::vector<std::uint8_t> frame;
    frame.reserve(pdu.size() + kRtuFrameOverhead);
    frame.push_back(unit);
    frame.insert(frame.end(), pdu.begin(), pdu.end());
    const std::uint16_t crc = modbusCrc16(frame.data(), static_cast<std::uint32_t>(frame.size()));
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
    return frame;
}

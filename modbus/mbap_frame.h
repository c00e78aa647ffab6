#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// Modbus TCP framing: the MBAP header before a PDU, in place of the RTU
// frame's address and CRC. TCP delivers the bytes whole and in order, so the
// header's length field, not silence, says where a frame ends.

// Transaction id, protocol id and length (16 bits each, high byte first),
// then the unit id.
constexpr std::uint32_t kMbapHeaderLength = 7;
// Of the length field: the unit id plus the PDU, whose function code and at
// most 252 bytes of data are an RTU frame without its address and CRC.
constexpr std::uint16_t kMbapShortestLength = 2;
constexpr std::uint16_t kMbapLongestLength = 254;
constexpr std::uint32_t kMbapLongestFrame = kMbapHeaderLength - 1 + kMbapLongestLength;
constexpr std::uint16_t kModbusProtocolId = 0;
// An RTU frame holds an address and a CRC around its PDU.
constexpr std::uint32_t kRtuFrameOverhead = 3;

struct MbapHeader {
    std::uint16_t transaction = 0;
    std::uint16_t protocol = kModbusProtocolId;
    std::uint16_t length = 0; // unit id and PDU
    std::uint8_t unit = 0;

    // The frame's length, header included.
    std::uint32_t frameLength() const { return kMbapHeaderLength - 1 + length; }
    // The length field fits a frame a Modbus device can send or take.
    bool lengthPossible() const { return length >= kMbapShortestLength && length <= kMbapLongestLength; }
};

// The header at the start of `bytes`; none while fewer than seven bytes came.
std::optional<MbapHeader> mbapHeaderAt(std::span<const std::uint8_t> bytes);

// `pdu` behind a header of `transaction` and `unit`.
std::vector<std::uint8_t> mbapFrame(std::uint16_t transaction, std::uint8_t unit, std::span<const std::uint8_t> pdu);

// The Modbus TCP request of an RTU request (CRC included): its address becomes
// the unit id, its CRC is dropped. The caller guarantees at least an address,
// a function code and the CRC.
std::vector<std::uint8_t> mbapFromRtu(std::span<const std::uint8_t> rtuFrame, std::uint16_t transaction);

// The RTU frame of a unit id and a PDU, its CRC sealed: what the same
// message is on a serial line.
std::vector<std::uint8_t> rtuFromPdu(std::uint8_t unit, std::span<const std::uint8_t> pdu);

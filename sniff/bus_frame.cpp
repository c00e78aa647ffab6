#include "sniff/bus_frame.h"

#include "exchange/answer_frame.h"

#include <array>

namespace {

constexpr std::uint8_t kBroadcastAddress = 0;
constexpr std::uint8_t kHighestAddress = 247;
// Address, function, start and count before the data of a write of several
// coils or registers; its byte count is the byte after them.
constexpr std::int32_t kByteCountRequestIndex = 6;
constexpr std::int32_t kByteCountRequestOverhead = 9;
constexpr std::int32_t kFixedRequestLength = 8;
constexpr std::int32_t kByteCountAnswerIndex = 2;
// The most a frame's 253 data bytes hold: 125 registers, 2000 bits.
constexpr std::int32_t kMostRegisterBytes = 250;
constexpr std::int32_t kMostBitBytes = 250;
constexpr std::uint16_t kMostWrittenRegisters = 123;
constexpr std::uint16_t kMostWrittenCoils = 1968;

// Every function whose answer this listener knows, for exchange's answer layout.
constexpr std::array kKnownFunctions{kReadCoils,          kReadDiscreteInputs,    kReadHoldingRegisters,
                                     kReadInputRegisters, kWriteSingleCoil,       kWriteSingleRegister,
                                     kWriteMultipleCoils, kWriteMultipleRegisters};

bool isBitRead(std::uint8_t function)
{
    return function == kReadCoils || function == kReadDiscreteInputs;
}

bool isRegisterRead(std::uint8_t function)
{
    return function == kReadHoldingRegisters || function == kReadInputRegisters;
}

bool isUnitAddress(std::uint8_t address)
{
    return address != kBroadcastAddress && address <= kHighestAddress;
}

std::int32_t bitBytes(std::uint16_t bits)
{
    return (bits + 7) / 8;
}

FrameLength known(std::int32_t length)
{
    return {FrameLength::Kind::Known, length};
}

constexpr FrameLength kNotAFrame{};
constexpr FrameLength kNeedMore{FrameLength::Kind::NeedMore, 0};

std::vector<std::uint16_t> registersAt(std::span<const std::uint8_t> bytes, std::size_t from, std::size_t count)
{
    std::vector<std::uint16_t> registers;
    for (std::size_t i = 0; i < count; ++i)
        registers.push_back(fieldAt(bytes.data(), static_cast<std::int32_t>(from + 2 * i)));
    return registers;
}

} // namespace

FrameLength requestLength(std::span<const std::uint8_t> head)
{
    if (head.empty() || head[0] > kHighestAddress)
        return kNotAFrame;
    if (head.size() < 2)
        return kNeedMore;
    const std::uint8_t address = head[0];
    const std::uint8_t function = head[1];
    if (isBitRead(function) || isRegisterRead(function))
        return isUnitAddress(address) ? known(kFixedRequestLength) : kNotAFrame;
    if (function == kWriteSingleCoil || function == kWriteSingleRegister)
        return known(kFixedRequestLength);
    if (function != kWriteMultipleCoils && function != kWriteMultipleRegisters)
        return kNotAFrame;
    if (head.size() <= static_cast<std::size_t>(kByteCountRequestIndex))
        return kNeedMore;
    const std::uint16_t count = fieldAt(head.data(), 4);
    const std::uint8_t byteCount = head[kByteCountRequestIndex];
    const bool countFits = function == kWriteMultipleRegisters
                               ? count >= 1 && count <= kMostWrittenRegisters && byteCount == 2 * count
                               : count >= 1 && count <= kMostWrittenCoils && byteCount == bitBytes(count);
    return countFits ? known(kByteCountRequestOverhead + byteCount) : kNotAFrame;
}

FrameLength answerLength(std::span<const std::uint8_t> head)
{
    if (head.empty() || !isUnitAddress(head[0]))
        return kNotAFrame;
    if (head.size() < 2)
        return kNeedMore;
    const std::uint8_t function = head[1];
    const AnswerLayout layout = answerLayout(function, kKnownFunctions);
    switch (layout.source) {
    case AnswerLayout::Source::Unknown:
        return kNotAFrame;
    case AnswerLayout::Source::Fixed:
        return known(layout.length);
    case AnswerLayout::Source::ByteCount:
        break;
    }
    if (head.size() <= static_cast<std::size_t>(kByteCountAnswerIndex))
        return kNeedMore;
    const std::uint8_t byteCount = head[kByteCountAnswerIndex];
    const bool countFits = isRegisterRead(function)
                               ? byteCount >= 2 && byteCount <= kMostRegisterBytes && byteCount % 2 == 0
                               : byteCount >= 1 && byteCount <= kMostBitBytes;
    return countFits ? known(lengthByByteCount(byteCount)) : kNotAFrame;
}

std::int32_t expectedAnswerLength(const BusFrame& request)
{
    if (request.address == kBroadcastAddress)
        return 0;
    if (isBitRead(request.function))
        return lengthByByteCount(static_cast<std::uint8_t>(bitBytes(request.count.value_or(0))));
    if (isRegisterRead(request.function))
        return lengthByByteCount(static_cast<std::uint8_t>(2 * request.count.value_or(0)));
    return kWriteAnswerLength;
}

bool mayAnswer(const BusFrame& request, std::uint8_t address, std::uint8_t function)
{
    return address == request.address &&
           (function == request.function || function == (request.function | kExceptionBit));
}

BusFrame decodedFrame(FrameDirection direction, std::span<const std::uint8_t> bytes, BusTime firstByteAt,
                      BusTime lastByteAt)
{
    BusFrame frame;
    frame.direction = direction;
    frame.bytes.assign(bytes.begin(), bytes.end());
    frame.firstByteAt = firstByteAt;
    frame.lastByteAt = lastByteAt;
    if (direction == FrameDirection::Noise || bytes.size() < 2)
        return frame;
    frame.address = bytes[0];
    frame.function = bytes[1];
    const std::uint8_t* wire = bytes.data();
    const std::uint8_t function = frame.function;

    if ((function & kExceptionBit) != 0) {
        frame.exceptionCode = bytes[2];
        return frame;
    }
    const bool request = direction == FrameDirection::Request;
    if (function == kWriteSingleCoil || function == kWriteSingleRegister) {
        frame.start = fieldAt(wire, 2);
        frame.count = 1;
        frame.registers = {fieldAt(wire, 4)};
    } else if (request || function == kWriteMultipleCoils || function == kWriteMultipleRegisters) {
        frame.start = fieldAt(wire, 2);
        frame.count = fieldAt(wire, 4);
        if (request && function == kWriteMultipleRegisters)
            frame.registers = registersAt(bytes, kByteCountRequestIndex + 1, *frame.count);
        else if (request && function == kWriteMultipleCoils)
            frame.bits.assign(bytes.begin() + kByteCountRequestIndex + 1, bytes.end() - 2);
    } else if (isRegisterRead(function)) {
        const std::uint8_t byteCount = bytes[kByteCountAnswerIndex];
        frame.count = static_cast<std::uint16_t>(byteCount / 2);
        frame.registers = registersAt(bytes, kByteCountAnswerIndex + 1, byteCount / 2);
    } else if (isBitRead(function)) {
        frame.bits.assign(bytes.begin() + kByteCountAnswerIndex + 1, bytes.end() - 2);
    }
    return frame;
}

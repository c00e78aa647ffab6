#include "exchange/answer_frame.h"

#include "modbus/crc16.h"

#include <algorithm>

namespace {

bool isByteCountFunction(std::uint8_t function)
{
    return function == kReadCoils || function == kReadDiscreteInputs || function == kReadHoldingRegisters ||
           function == kReadInputRegisters;
}

bool isWriteFunction(std::uint8_t function)
{
    return function == kWriteSingleCoil || function == kWriteSingleRegister || function == kWriteMultipleCoils ||
           function == kWriteMultipleRegisters;
}

} // namespace

AnswerLayout answerLayout(std::uint8_t function, std::span<const std::uint8_t> asked)
{
    const auto wasAsked = [&](std::uint8_t code) { return std::find(asked.begin(), asked.end(), code) != asked.end(); };
    if ((function & kExceptionBit) != 0) {
        if (wasAsked(static_cast<std::uint8_t>(function & ~kExceptionBit)))
            return {AnswerLayout::Source::Fixed, kExceptionAnswerLength};
        return {};
    }
    if (!wasAsked(function))
        return {};
    if (isByteCountFunction(function))
        return {AnswerLayout::Source::ByteCount, 0};
    if (isWriteFunction(function))
        return {AnswerLayout::Source::Fixed, kWriteAnswerLength};
    return {};
}

bool answerCrcHolds(const std::uint8_t* frame, std::int32_t length)
{
    if (length < 2)
        return false;
    const std::uint16_t computed = modbusCrc16(frame, static_cast<std::uint32_t>(length - 2));
    const auto received = static_cast<std::uint16_t>(frame[length - 1] << 8 | frame[length - 2]);
    return computed == received;
}

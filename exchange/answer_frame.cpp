#include "exchange/answer_frame.h"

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

#include "exchange/assembly.h"

#include "modbus/crc16.h"

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

constexpr std::uint8_t kReadFunction = 0x03;
constexpr std::uint8_t kWriteFunction = 0x06;
constexpr std::uint8_t kReadException = 0x83;
constexpr std::uint8_t kWriteException = 0x86;

constexpr std::int32_t kWriteAnswerLength = 8;
constexpr std::int32_t kExceptionAnswerLength = 5;
// Address, function and byte count before the data, the CRC after it.
constexpr std::int32_t kReadAnswerOverhead = 5;

// Register value whose low byte lies at `index`, high byte first.
std::uint16_t registerAt(const ExchangeState& state, std::uint8_t index)
{
    return static_cast<std::uint16_t>(state.rxFrame[index - 1] << 8 | state.rxFrame[index]);
}

// The frame's last byte is at rxPos: the CRC's high byte, its low byte before it.
// True when the CRC is right.
bool checkFrame(const ExchangeState& state, ReceiveDisplay& display)
{
    const std::int32_t last = state.rxPos;
    const std::uint16_t computed = modbusCrc16(state.rxFrame.data(), static_cast<std::uint32_t>(last - 1));
    const auto received = static_cast<std::uint16_t>(state.rxFrame[last] << 8 | state.rxFrame[last - 1]);
    if (computed != received) {
        display.showStatus("CRC校验错误");
        return false;
    }
    display.showStatus("CRC校验正确");
    if (state.rxFrame[1] != kReadFunction) {
        return true;
    }
    if (state.toIndex != 0) {
        display.showObjectTemperature(registerAt(state, state.toIndex));
    }
    if (state.taIndex != 0) {
        display.showAmbientTemperature(static_cast<std::int16_t>(registerAt(state, state.taIndex)));
    }
    if (state.emissivityIndex != 0) {
        display.showEmissivity(static_cast<std::int16_t>(registerAt(state, state.emissivityIndex)));
    }
    return true;
}

void assembleByte(ExchangeState& state, std::uint8_t byte, ReceiveDisplay& display)
{
    if (state.rxPos == 1) {
        switch (byte) {
        case kWriteException:
        case kReadException:
            state.rxExpectedLen = kExceptionAnswerLength;
            break;
        case kWriteFunction:
            state.rxExpectedLen = kWriteAnswerLength;
            break;
        default:
            break;
        }
    }
    state.rxFrame[static_cast<std::size_t>(state.rxPos)] = byte;
    if (state.rxPos > 0) {
        if (state.rxFrame[1] == kReadFunction && state.rxPos == 2) {
            state.rxExpectedLen = byte + kReadAnswerOverhead;
        }
        if (state.rxPos == state.rxExpectedLen - 1) {
            display.frameChecked(checkFrame(state, display));
            state.rxFrameDone = true;
        }
    }
    if (state.rxFrameDone) {
        state.rxPos = 0;
        state.rxFrameDone = false;
    } else if (++state.rxPos == static_cast<std::int32_t>(kRxFrameSize)) {
        // A frame that never completes starts over at the buffer's start
        // rather than run past it.
        state.rxPos = 0;
    }
}

std::string receivedEcho(const std::uint8_t* chunk, std::uint32_t n)
{
    std::string text(static_cast<std::size_t>(n) * 3, ' ');
    char* out = text.data();
    for (std::uint32_t i = 0; i < n; ++i, out += 3) {
        out[0] = kHexDigits[chunk[i] >> 4];
        out[1] = kHexDigits[chunk[i] & 0xF];
    }
    return text;
}

} // namespace

void processReceivedBytes(ExchangeState& state, const std::uint8_t* chunk, std::uint32_t n,
                          ReceiveDisplay& display)
{
    // The count wraps like the 32-bit counter it is instead of overflowing.
    state.rxCount = static_cast<std::int32_t>(static_cast<std::uint32_t>(state.rxCount) + n);
    display.showRxCount(state.rxCount);
    display.stopReceiveTimeout();
    if (n == 0) {
        return;
    }
    // The whole chunk's echo goes in at once: to the operator the same as
    // byte by byte, since nothing is painted before this returns.
    display.echo(receivedEcho(chunk, n), state.lastRequestWasWrite);
    for (std::uint32_t i = 0; i < n; ++i) {
        assembleByte(state, chunk[i], display);
    }
}

std::string formatHundredths(std::int32_t hundredths, const std::string& decimalSeparator)
{
    const bool negative = hundredths < 0;
    const std::uint32_t magnitude =
        negative ? 0u - static_cast<std::uint32_t>(hundredths) : static_cast<std::uint32_t>(hundredths);
    std::string text = negative ? "-" : "";
    text += std::to_string(magnitude / 100);
    text += decimalSeparator;
    text += static_cast<char>('0' + magnitude % 100 / 10);
    text += static_cast<char>('0' + magnitude % 10);
    return text;
}

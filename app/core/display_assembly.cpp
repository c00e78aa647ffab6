#include "app/core/display_assembly.h"

#include "exchange/answer_frame.h"
#include "modbus/crc16.h"

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// The window asks for nothing else, and knows the length of no other answer.
constexpr std::uint8_t kWindowFunctions[] = {kReadHoldingRegisters, kWriteSingleRegister};

AnswerLayout windowLayout(std::uint8_t function)
{
    return answerLayout(function, kWindowFunctions);
}

// Register value whose low byte lies at `index`, high byte first.
std::uint16_t registerAt(const DisplayState& state, std::uint8_t index)
{
    return fieldAt(state.rxFrame.data(), index - 1);
}

// The frame's last byte is at rxPos. Whatever the frame holds, a read's
// values are taken where the request placed them: the operator sees the
// bytes behind them in the echo.
void checkFrame(const DisplayState& state, ReceiveDisplay& display)
{
    if (!frameCrcHolds(state.rxFrame.data(), state.rxPos + 1)) {
        display.showStatus("CRC校验错误");
        return;
    }
    display.showStatus("CRC校验正确");
    if (state.rxFrame[1] != kReadHoldingRegisters) {
        return;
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
}

void assembleByte(DisplayState& state, std::uint8_t byte, ReceiveDisplay& display)
{
    // A function code of unknown length leaves the length as it was, even
    // the last frame's.
    if (state.rxPos == 1) {
        const AnswerLayout layout = windowLayout(byte);
        if (layout.source == AnswerLayout::Source::Fixed) {
            state.rxExpectedLen = layout.length;
        }
    }
    state.rxFrame[static_cast<std::size_t>(state.rxPos)] = byte;
    if (state.rxPos > 0) {
        if (state.rxPos == 2 && windowLayout(state.rxFrame[1]).source == AnswerLayout::Source::ByteCount) {
            state.rxExpectedLen = lengthByByteCount(byte);
        }
        if (state.rxPos == state.rxExpectedLen - 1) {
            checkFrame(state, display);
            state.rxFrameDone = true;
        }
    }
    if (state.rxFrameDone) {
        state.rxPos = 0;
        state.rxFrameDone = false;
    } else if (++state.rxPos == static_cast<std::int32_t>(kFrameBufferSize)) {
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

void countReceivedBytes(DisplayState& state, const std::uint8_t* chunk, std::uint32_t n, ReceiveDisplay& display)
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
}

void processReceivedBytes(DisplayState& state, const std::uint8_t* chunk, std::uint32_t n,
                          ReceiveDisplay& display)
{
    countReceivedBytes(state, chunk, n, display);
    for (std::uint32_t i = 0; i < n; ++i) {
        assembleByte(state, chunk[i], display);
    }
}

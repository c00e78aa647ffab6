// Feeds the bus splitter an arbitrary byte stream in arbitrary chunks after
// arbitrary silences, checking what must hold whatever comes: every byte is
// passed on once and in order, and every frame is one whole frame by the
// length rules whose CRC holds.
//
// Input: a byte choosing the line speed, then chunks, each a length byte, a
// byte of silence before it (in tenths of a millisecond, times 4) and that
// many bytes. A length beyond the input's end takes what is left.

#include "exchange/answer_frame.h"
#include "modbus/crc16.h"
#include "sniff/bus_splitter.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr std::array<std::int32_t, 3> kSpeeds{9600, 19200, 115200};

void require(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "bus splitter: %s\n", what);
        std::abort();
    }
}

void check(const std::vector<BusFrame>& frames, std::vector<std::uint8_t>& passedOn)
{
    for (const BusFrame& frame : frames) {
        require(!frame.bytes.empty(), "an empty frame");
        require(frame.firstByteAt <= frame.lastByteAt, "a frame that ends before it begins");
        passedOn.insert(passedOn.end(), frame.bytes.begin(), frame.bytes.end());
        if (frame.direction == FrameDirection::Noise)
            continue;
        const FrameLength length =
            frame.direction == FrameDirection::Request ? requestLength(frame.bytes) : answerLength(frame.bytes);
        require(length.kind == FrameLength::Kind::Known &&
                    static_cast<std::size_t>(length.length) == frame.bytes.size(),
                "a frame of the wrong length");
        require(frameCrcHolds(frame.bytes.data(), length.length), "a frame whose CRC does not hold");
        require(frame.address == frame.bytes[0] && frame.function == frame.bytes[1], "a frame's address or function");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const LineSettings line{kSpeeds[data[0] % kSpeeds.size()], Parity::None, 2};
    BusSplitter splitter(SplitterSettings{line});
    std::vector<std::uint8_t> fed;
    std::vector<std::uint8_t> passedOn;
    BusTime at(0);
    std::size_t offset = 1;
    while (offset + 2 <= size) {
        const std::size_t length = std::min<std::size_t>(data[offset], size - offset - 2);
        at += std::chrono::microseconds(400 * data[offset + 1]);
        offset += 2;
        fed.insert(fed.end(), data + offset, data + offset + length);
        check(splitter.feed(std::span(data + offset, length), at), passedOn);
        offset += length;
    }
    check(splitter.finish(), passedOn);
    require(passedOn == fed, "bytes lost, doubled or out of order");
    return 0;
}

// The splitter on made-up traffic with a real line's timing, passed on byte
// by byte, in a USB adapter's chunks, or all at once: every frame comes out
// whole and in order, with its direction, and every byte that makes no frame
// comes out as noise.

#include "sniff/bus_splitter.h"

#include "bus_traffic.h"
#include "exchange/answer_frame.h"
#include "modbus/crc16.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>

namespace {

using namespace std::chrono_literals;

enum class Delivery { ByteByByte, Chunks16ms, OneChunk };

const LineSettings k9600{9600, Parity::None, 2};
const LineSettings k115200{115200, Parity::None, 2};

TrafficItem request(Bytes bytes, const LineSettings& line = k9600)
{
    return {FrameDirection::Request, std::move(bytes), frameGap(line)};
}

TrafficItem answer(Bytes bytes, const LineSettings& line = k9600)
{
    return {FrameDirection::Answer, std::move(bytes), frameGap(line)};
}

TrafficItem noise(Bytes bytes, std::chrono::microseconds silenceAfter = 0us)
{
    return {FrameDirection::Noise, std::move(bytes), silenceAfter};
}

const std::vector<std::uint16_t> kSensorBlock{0, 0, 95, 2534, 2200};

std::vector<TrafficItem> sensorReads(int exchanges, const LineSettings& line)
{
    std::vector<TrafficItem> traffic;
    for (int i = 0; i < exchanges; ++i) {
        const auto address = static_cast<std::uint8_t>(1 + i % 3);
        traffic.push_back(request(readRequest(address, kReadHoldingRegisters, 0, 5), line));
        traffic.push_back(answer(registersAnswer(address, kReadHoldingRegisters, kSensorBlock), line));
    }
    return traffic;
}

// Two bytes after "01 03" that make "01 03 X Y" plus the first four bytes of
// `frame` a read request whose CRC holds: a false start just before a real
// frame.
std::optional<Bytes> falseStartBefore(const Bytes& frame)
{
    for (int x = 0; x < 256; ++x) {
        for (int y = 0; y < 256; ++y) {
            const Bytes start{0x01, kReadHoldingRegisters, static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y)};
            Bytes candidate = start;
            candidate.insert(candidate.end(), frame.begin(), frame.begin() + 4);
            if (frameCrcHolds(candidate.data(), static_cast<std::int32_t>(candidate.size())))
                return start;
        }
    }
    return std::nullopt;
}

std::vector<TrafficItem> falseStartTraffic()
{
    const Bytes real = readRequest(2, kReadHoldingRegisters, 0, 5);
    const std::optional<Bytes> start = falseStartBefore(real);
    if (!start)
        return {};
    return {request(readRequest(1, kReadHoldingRegisters, 0, 5)),
            answer(registersAnswer(1, kReadHoldingRegisters, kSensorBlock)), noise(*start), request(real),
            answer(registersAnswer(2, kReadHoldingRegisters, kSensorBlock))};
}

struct SplitCase {
    const char* name;
    std::vector<TrafficItem> traffic;
    Delivery delivery;
    LineSettings line = k9600;
};

std::string describe(const BusFrame& frame)
{
    static const char* const kDirections[] = {"request", "answer", "noise"};
    std::string text = kDirections[static_cast<int>(frame.direction)];
    for (const std::uint8_t byte : frame.bytes) {
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02X", byte);
        text += hex;
    }
    return text;
}

std::vector<std::string> split(const SplitCase& split)
{
    const std::vector<TimedByte> line = onTheLine(split.traffic, split.line, BusTime(1'000'000));
    std::vector<Chunk> chunks;
    switch (split.delivery) {
    case Delivery::ByteByByte:
        chunks = byteByByte(line);
        break;
    case Delivery::Chunks16ms:
        chunks = inChunks(line, 16ms);
        break;
    case Delivery::OneChunk:
        chunks = inChunks(line, 10s);
        break;
    }
    BusSplitter splitter(SplitterSettings{split.line});
    std::vector<std::string> seen;
    const auto note = [&](const std::vector<BusFrame>& frames) {
        for (const BusFrame& frame : frames)
            seen.push_back(describe(frame));
    };
    for (const Chunk& chunk : chunks)
        note(splitter.feed(chunk.bytes, chunk.at));
    note(splitter.finish());
    return seen;
}

class SplitterTable : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitterTable, GivesEveryFrameWholeAndTheRestAsNoise)
{
    const SplitCase& split = GetParam();
    ASSERT_FALSE(split.traffic.empty());
    std::vector<std::string> expected;
    for (const TrafficItem& item : split.traffic) {
        BusFrame frame;
        frame.direction = item.direction;
        frame.bytes = item.bytes;
        expected.push_back(describe(frame));
    }
    EXPECT_EQ(::split(split), expected);
}

std::vector<TrafficItem> mixed(const LineSettings& line)
{
    return {
        request(readRequest(1, kReadHoldingRegisters, 0, 200), line),
        answer(exceptionAnswer(1, kReadHoldingRegisters, 2), line),
        request(writeSingle(1, kWriteSingleRegister, 2, 96), line),
        answer(writeSingle(1, kWriteSingleRegister, 2, 96), line),
        request(writeSingle(1, kWriteSingleRegister, 2, 96), line),
        answer(writeSingle(1, kWriteSingleRegister, 2, 96), line),
        request(writeSingle(2, kWriteSingleRegister, 3, 1), line),
        answer(exceptionAnswer(2, kWriteSingleRegister, 3), line),
        request(writeSingle(3, kWriteSingleCoil, 7, 0xFF00), line),
        answer(writeSingle(3, kWriteSingleCoil, 7, 0xFF00), line),
        request(writeRegistersRequest(1, 0, {5, 6, 7}), line),
        answer(writeSeveralAnswer(1, kWriteMultipleRegisters, 0, 3), line),
        request(writeCoilsRequest(4, 16, 10, {0xCD, 0x01}), line),
        answer(writeSeveralAnswer(4, kWriteMultipleCoils, 16, 10), line),
        request(readRequest(4, kReadCoils, 16, 10), line),
        answer(bitsAnswer(4, kReadCoils, {0xCD, 0x01}), line),
        request(readRequest(4, kReadDiscreteInputs, 0, 3), line),
        answer(bitsAnswer(4, kReadDiscreteInputs, {0x05}), line),
        request(readRequest(5, kReadInputRegisters, 8, 2), line),
        answer(registersAnswer(5, kReadInputRegisters, {0x1234, 0xFFFF}), line),
        // A broadcast write gets no answer.
        request(writeSingle(0, kWriteSingleRegister, 2, 90), line),
        request(readRequest(1, kReadHoldingRegisters, 0, 5), line),
        answer(registersAnswer(1, kReadHoldingRegisters, kSensorBlock), line),
    };
}

std::vector<TrafficItem> noiseBetween()
{
    return {request(readRequest(1, kReadHoldingRegisters, 0, 5)),
            answer(registersAnswer(1, kReadHoldingRegisters, kSensorBlock)),
            noise({0xFF, 0x00, 0x12}, frameGap(k9600)),
            request(readRequest(2, kReadHoldingRegisters, 2, 3)),
            noise({0xFF}),
            answer(registersAnswer(2, kReadHoldingRegisters, {95, 2634, 2210})),
            request(readRequest(1, kReadHoldingRegisters, 0, 5)),
            answer(registersAnswer(1, kReadHoldingRegisters, kSensorBlock))};
}

Bytes withBrokenCrc(Bytes frame)
{
    frame.back() ^= 0xFF;
    return frame;
}

std::vector<TrafficItem> brokenAnswer()
{
    return {request(readRequest(1, kReadHoldingRegisters, 0, 5)),
            noise(withBrokenCrc(registersAnswer(1, kReadHoldingRegisters, kSensorBlock)), frameGap(k9600)),
            request(readRequest(1, kReadHoldingRegisters, 0, 5)),
            answer(registersAnswer(1, kReadHoldingRegisters, kSensorBlock))};
}

// An answer cut short by the line going quiet, then whole exchanges.
std::vector<TrafficItem> truncatedAnswer()
{
    Bytes part = registersAnswer(1, kReadHoldingRegisters, kSensorBlock);
    part.resize(6);
    return {request(readRequest(1, kReadHoldingRegisters, 0, 5)), noise(part, 100ms),
            request(readRequest(1, kReadHoldingRegisters, 0, 5)),
            answer(registersAnswer(1, kReadHoldingRegisters, kSensorBlock))};
}

INSTANTIATE_TEST_SUITE_P(
    Traffic, SplitterTable,
    testing::Values(SplitCase{"ReadsBackToBackByteByByte", sensorReads(6, k9600), Delivery::ByteByByte},
                    SplitCase{"ReadsBackToBackIn16msChunks", sensorReads(6, k9600), Delivery::Chunks16ms},
                    SplitCase{"ReadsBackToBackAllAtOnce", sensorReads(6, k9600), Delivery::OneChunk},
                    SplitCase{"ReadsAt115200In16msChunks", sensorReads(40, k115200), Delivery::Chunks16ms, k115200},
                    SplitCase{"ExceptionsWritesAndBitsByteByByte", mixed(k9600), Delivery::ByteByByte},
                    SplitCase{"ExceptionsWritesAndBitsIn16msChunks", mixed(k9600), Delivery::Chunks16ms},
                    SplitCase{"ExceptionsWritesAndBitsAt115200AllAtOnce", mixed(k115200), Delivery::OneChunk, k115200},
                    SplitCase{"NoiseBetweenFramesByteByByte", noiseBetween(), Delivery::ByteByByte},
                    SplitCase{"NoiseBetweenFramesIn16msChunks", noiseBetween(), Delivery::Chunks16ms},
                    SplitCase{"NoiseBetweenFramesAllAtOnce", noiseBetween(), Delivery::OneChunk},
                    SplitCase{"AnswerWithBrokenCrcIsNoiseByteByByte", brokenAnswer(), Delivery::ByteByByte},
                    SplitCase{"AnswerWithBrokenCrcIsNoiseIn16msChunks", brokenAnswer(), Delivery::Chunks16ms},
                    SplitCase{"TruncatedAnswerIsNoiseByteByByte", truncatedAnswer(), Delivery::ByteByByte},
                    SplitCase{"TruncatedAnswerIsNoiseIn16msChunks", truncatedAnswer(), Delivery::Chunks16ms},
                    SplitCase{"FalseStartWhoseCrcHoldsByteByByte", falseStartTraffic(), Delivery::ByteByByte},
                    SplitCase{"FalseStartWhoseCrcHoldsIn16msChunks", falseStartTraffic(), Delivery::Chunks16ms},
                    SplitCase{"FalseStartWhoseCrcHoldsAllAtOnce", falseStartTraffic(), Delivery::OneChunk}),
    [](const testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

// A USB adapter may pass a frame on in two pieces further apart than the frame
// gap: that is no end of the frame.
TEST(Splitter, JoinsAFrameThatTheDeliveryPaused)
{
    const Bytes request = readRequest(1, kReadHoldingRegisters, 0, 5);
    const Bytes answer = registersAnswer(1, kReadHoldingRegisters, kSensorBlock);
    BusSplitter splitter(SplitterSettings{k9600});
    std::vector<BusFrame> frames = splitter.feed(request, BusTime(0));
    const auto take = [&](const std::vector<BusFrame>& more) { frames.insert(frames.end(), more.begin(), more.end()); };
    take(splitter.feed(std::span(answer).first(4), BusTime(20'000)));
    take(splitter.idle(BusTime(36'000)));
    take(splitter.feed(std::span(answer).subspan(4), BusTime(36'000)));
    take(splitter.finish());
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].bytes, request);
    EXPECT_EQ(frames[1].direction, FrameDirection::Answer);
    EXPECT_EQ(frames[1].bytes, answer);
    EXPECT_EQ(frames[1].firstByteAt, BusTime(20'000));
    EXPECT_EQ(frames[1].lastByteAt, BusTime(36'000));
}

// Noise is passed on once the line has been quiet long enough, with its count,
// not held until the next frame.
TEST(Splitter, SettlesNoiseAfterTheLineWentQuiet)
{
    const SplitterSettings settings{k9600};
    BusSplitter splitter(settings);
    // The start of an answer with 10 data bytes, and no more.
    const Bytes junk{0x01, 0x03, 0x0A, 0x00};
    EXPECT_TRUE(splitter.feed(junk, BusTime(0)).empty());
    const BusTime settled = BusTime(0) + frameGap(k9600) + settings.deliverySlack;
    EXPECT_EQ(splitter.decideAt(), BusTime(0) + frameGap(k9600));
    EXPECT_TRUE(splitter.idle(*splitter.decideAt()).empty());
    EXPECT_EQ(splitter.decideAt(), settled);
    EXPECT_TRUE(splitter.idle(settled - 1us).empty());
    const std::vector<BusFrame> frames = splitter.idle(settled);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].direction, FrameDirection::Noise);
    EXPECT_EQ(frames[0].bytes, junk);
    EXPECT_FALSE(splitter.decideAt().has_value());
}

// A write's answer repeats its request: the same bytes are a request again once
// the deadline for the answer has passed (a master repeating a write it got no
// answer to).
TEST(Splitter, TellsAnEchoFromARepeatedRequestByTheDeadline)
{
    const Bytes write = writeSingle(1, kWriteSingleRegister, 2, 96);
    SplitterSettings settings{k9600};
    settings.answerDeadline = 500ms;
    BusSplitter splitter(settings);
    std::vector<FrameDirection> directions;
    const auto note = [&](const std::vector<BusFrame>& frames) {
        for (const BusFrame& frame : frames)
            directions.push_back(frame.direction);
    };
    for (const BusTime at : {BusTime(0), BusTime(600'000), BusTime(620'000), BusTime(700'000)})
        note(splitter.feed(write, at));
    note(splitter.finish());
    EXPECT_EQ(directions, (std::vector{FrameDirection::Request, FrameDirection::Request, FrameDirection::Answer,
                                       FrameDirection::Request}));
}

// Whatever comes, in chunks of any size: every byte comes out once, in a
// frame or as noise, in the order it came.
TEST(Splitter, PassesOnEveryByteOnceInOrder)
{
    std::mt19937 random(28);
    const auto number = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    Bytes stream;
    for (int i = 0; i < 2000; ++i) {
        const Bytes piece =
            number(0, 2) == 0 ? Bytes(static_cast<std::size_t>(number(1, 6)), static_cast<std::uint8_t>(number(0, 255)))
            : number(0, 1) == 0 ? readRequest(static_cast<std::uint8_t>(number(0, 3)), kReadHoldingRegisters, 0, 5)
                                : registersAnswer(1, kReadHoldingRegisters, kSensorBlock);
        stream.insert(stream.end(), piece.begin(), piece.end());
        if (number(0, 3) == 0)
            stream.push_back(static_cast<std::uint8_t>(number(0, 255)));
    }
    BusSplitter splitter(SplitterSettings{k9600});
    Bytes passedOn;
    const auto take = [&](const std::vector<BusFrame>& frames) {
        for (const BusFrame& frame : frames)
            passedOn.insert(passedOn.end(), frame.bytes.begin(), frame.bytes.end());
    };
    BusTime at(0);
    for (std::size_t offset = 0; offset < stream.size();) {
        const std::size_t count =
            std::min<std::size_t>(static_cast<std::size_t>(number(1, 40)), stream.size() - offset);
        at += std::chrono::microseconds(number(0, 60'000));
        take(splitter.feed(std::span(stream).subspan(offset, count), at));
        offset += count;
    }
    take(splitter.finish());
    EXPECT_EQ(passedOn, stream);
}

struct FieldCase {
    const char* name;
    FrameDirection direction;
    Bytes bytes;
    std::optional<std::uint16_t> start;
    std::optional<std::uint16_t> count;
    std::vector<std::uint16_t> registers;
    Bytes bits;
    std::optional<std::uint8_t> exceptionCode;
};

class FrameFields : public testing::TestWithParam<FieldCase> {};

TEST_P(FrameFields, AreReadAsModbusLaysThemOut)
{
    const FieldCase& field = GetParam();
    BusSplitter splitter(SplitterSettings{k9600});
    std::vector<BusFrame> frames = splitter.feed(field.bytes, BusTime(0));
    if (frames.empty())
        frames = splitter.finish();
    ASSERT_EQ(frames.size(), 1u);
    const BusFrame& frame = frames[0];
    EXPECT_EQ(frame.direction, field.direction);
    EXPECT_EQ(frame.address, field.bytes[0]);
    EXPECT_EQ(frame.function, field.bytes[1]);
    EXPECT_EQ(frame.start, field.start);
    EXPECT_EQ(frame.count, field.count);
    EXPECT_EQ(frame.registers, field.registers);
    EXPECT_EQ(frame.bits, field.bits);
    EXPECT_EQ(frame.exceptionCode, field.exceptionCode);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, FrameFields,
    testing::Values(
        FieldCase{
            "ReadRequest", FrameDirection::Request, readRequest(7, kReadHoldingRegisters, 2, 3), 2, 3, {}, {}, {}},
        FieldCase{"RegistersAnswer",
                  FrameDirection::Answer,
                  registersAnswer(7, kReadInputRegisters, {95, 2534}),
                  {},
                  2,
                  {95, 2534},
                  {},
                  {}},
        FieldCase{"BitsAnswer",
                  FrameDirection::Answer,
                  bitsAnswer(7, kReadCoils, {0xCD, 0x01}),
                  {},
                  {},
                  {},
                  {0xCD, 0x01},
                  {}},
        FieldCase{
            "WriteRegister", FrameDirection::Request, writeSingle(7, kWriteSingleRegister, 2, 96), 2, 1, {96}, {}, {}},
        FieldCase{
            "WriteCoil", FrameDirection::Request, writeSingle(7, kWriteSingleCoil, 9, 0xFF00), 9, 1, {0xFF00}, {}, {}},
        FieldCase{"WriteRegisters", FrameDirection::Request, writeRegistersRequest(7, 1, {5, 6}), 1, 2, {5, 6}, {}, {}},
        FieldCase{"WriteCoils",
                  FrameDirection::Request,
                  writeCoilsRequest(7, 16, 10, {0xCD, 0x01}),
                  16,
                  10,
                  {},
                  {0xCD, 0x01},
                  {}},
        FieldCase{"WriteRegistersAnswer",
                  FrameDirection::Answer,
                  writeSeveralAnswer(7, kWriteMultipleRegisters, 1, 2),
                  1,
                  2,
                  {},
                  {},
                  {}},
        FieldCase{
            "Exception", FrameDirection::Answer, exceptionAnswer(7, kReadHoldingRegisters, 2), {}, {}, {}, {}, 2}),
    [](const testing::TestParamInfo<FieldCase>& info) { return std::string(info.param.name); });

} // namespace

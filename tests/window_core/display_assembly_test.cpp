#include "app/core/display_assembly.h"
#include "app/core/display_state.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Outcomes = std::vector<std::string>;

const Bytes kReadAnswer = {0x01, 0x03, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x5F, 0x09, 0xE6, 0xFF, 0x9C, 0x13, 0x49};
const Bytes kWriteAnswer = {0x01, 0x06, 0x00, 0x02, 0x00, 0x64, 0x29, 0xE1};
const Bytes kReadException = {0x01, 0x83, 0x02, 0xC0, 0xF1};
const Bytes kWriteException = {0x01, 0x86, 0x02, 0xC3, 0xA1};
const Bytes kZeroCountAnswer = {0x01, 0x03, 0x00, 0x20, 0xF0};

const DisplayIndices kStart0Count5{8, 10, 12};
const DisplayIndices kNoIndices{0, 0, 0};

const std::string kCrcGood = "status CRC校验正确";
const std::string kCrcBad = "status CRC校验错误";

Bytes joined(const Bytes& first, const Bytes& second)
{
    Bytes all = first;
    all.insert(all.end(), second.begin(), second.end());
    return all;
}

std::string hexEcho(const Bytes& bytes)
{
    std::string text;
    for (std::uint8_t byte : bytes) {
        char pair[4];
        std::snprintf(pair, sizeof pair, "%02X ", byte);
        text += pair;
    }
    return text;
}

class RecordingDisplay : public ReceiveDisplay {
public:
    void showRxCount(std::int32_t count) override
    {
        lastRxCount = count;
        calls.push_back("RX " + std::to_string(count));
    }
    void stopReceiveTimeout() override
    {
        ++timeoutStops;
        calls.push_back("stop timeout");
    }
    void echo(const std::string& hexText, bool intoWriteBox) override
    {
        (intoWriteBox ? writeBox : readBox) += hexText;
        calls.push_back((intoWriteBox ? "echo write box " : "echo read box ") + hexText);
    }
    void showStatus(const std::string& text) override { outcome("status " + text); }
    void showObjectTemperature(std::uint16_t raw) override { outcome("TO " + std::to_string(raw)); }
    void showAmbientTemperature(std::int16_t raw) override { outcome("TA " + std::to_string(raw)); }
    void showEmissivity(std::int16_t raw) override { outcome("emissivity " + std::to_string(raw)); }

    std::vector<std::string> calls;
    Outcomes outcomes; // statuses and values only, in order
    std::string readBox;
    std::string writeBox;
    std::int32_t lastRxCount = -1;
    int timeoutStops = 0;

private:
    void outcome(const std::string& text)
    {
        outcomes.push_back(text);
        calls.push_back(text);
    }
};

// A request has just been sent; the answer's bytes are fed as they come.
class Exchange {
public:
    void afterRead(DisplayIndices indices)
    {
        resetForRequest();
        state.lastRequestWasWrite = false;
        state.emissivityIndex = indices.emissivity;
        state.toIndex = indices.to;
        state.taIndex = indices.ta;
    }
    void afterWrite()
    {
        resetForRequest();
        state.lastRequestWasWrite = true;
    }
    void feed(const Bytes& chunk)
    {
        processReceivedBytes(state, chunk.data(), static_cast<std::uint32_t>(chunk.size()), display);
    }

    DisplayState state;
    RecordingDisplay display;

private:
    void resetForRequest()
    {
        resetAssembly(state);
        state.rxCount = 0;
    }
};

class Assembly : public testing::Test {
protected:
    Exchange exchange;
    DisplayState& state = exchange.state;
    RecordingDisplay& display = exchange.display;
};

TEST_F(Assembly, WorkedReadAnswerCountsEchoesChecksAndShowsValues)
{
    exchange.afterRead(kStart0Count5);
    exchange.feed(kReadAnswer);

    const std::vector<std::string> expected = {
        "RX 15", "stop timeout", "echo read box 01 03 0A 00 00 00 00 00 5F 09 E6 FF 9C 13 49 ",
        kCrcGood, "TO 2534", "TA -100", "emissivity 95"};
    EXPECT_EQ(display.calls, expected);
    EXPECT_EQ(state.rxCount, 15);
    EXPECT_EQ(state.rxPos, 0);
    EXPECT_EQ(state.rxExpectedLen, 15);
    EXPECT_FALSE(state.rxFrameDone);
}

struct AnswerCase {
    const char* name;
    bool afterWrite;
    DisplayIndices indices; // as the last read request set them
    Bytes bytes;
    Outcomes outcomes;
};

class AnswerInOneChunk : public testing::TestWithParam<AnswerCase> {};

TEST_P(AnswerInOneChunk, IsEchoedInItsGroupAndChecked)
{
    const AnswerCase& c = GetParam();
    Exchange exchange;
    exchange.afterRead(c.indices);
    if (c.afterWrite) {
        exchange.afterWrite();
    }
    exchange.feed(c.bytes);

    EXPECT_EQ(exchange.display.outcomes, c.outcomes);
    EXPECT_EQ(c.afterWrite ? exchange.display.writeBox : exchange.display.readBox, hexEcho(c.bytes));
    EXPECT_EQ(c.afterWrite ? exchange.display.readBox : exchange.display.writeBox, "");
    EXPECT_EQ(exchange.display.lastRxCount, static_cast<std::int32_t>(c.bytes.size()));
    EXPECT_EQ(exchange.display.timeoutStops, 1);
    EXPECT_EQ(exchange.state.rxPos, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, AnswerInOneChunk,
    testing::Values(
        AnswerCase{"read_answer_start_0_count_5", false, kStart0Count5, kReadAnswer,
                   {kCrcGood, "TO 2534", "TA -100", "emissivity 95"}},
        AnswerCase{"read_answer_start_3_count_2_leaves_emissivity", false, {0, 4, 6},
                   {0x01, 0x03, 0x04, 0x09, 0xE6, 0xFF, 0x9C, 0x59, 0xC1}, {kCrcGood, "TO 2534", "TA -100"}},
        AnswerCase{"read_answer_start_4_count_1_lowest_ta", false, {0, 0, 4}, {0x02, 0x03, 0x02, 0x80, 0x00, 0x9D, 0x84},
                   {kCrcGood, "TA -32768"}},
        AnswerCase{"read_answer_with_every_index_zero_shows_no_value", false, kNoIndices, kReadAnswer, {kCrcGood}},
        AnswerCase{"same_raw_bytes_unsigned_for_to_signed_for_ta_and_emissivity", false, {12, 12, 12}, kReadAnswer,
                   {kCrcGood, "TO 65436", "TA -100", "emissivity -100"}},
        AnswerCase{"write_answer_shows_no_value", true, kStart0Count5, kWriteAnswer, {kCrcGood}},
        AnswerCase{"read_exception_0x83", false, kStart0Count5, kReadException, {kCrcGood}},
        AnswerCase{"write_exception_0x86", true, kStart0Count5, kWriteException, {kCrcGood}},
        AnswerCase{"zero_count_answer_takes_values_beyond_its_end", false, kStart0Count5, kZeroCountAnswer,
                   {kCrcGood, "TO 0", "TA 0", "emissivity 0"}},
        AnswerCase{"read_answer_after_write_request_uses_last_read_indices", true, kStart0Count5, kReadAnswer,
                   {kCrcGood, "TO 2534", "TA -100", "emissivity 95"}},
        AnswerCase{"two_answers_in_one_chunk", false, kStart0Count5, joined(kReadAnswer, kReadException),
                   {kCrcGood, "TO 2534", "TA -100", "emissivity 95", kCrcGood}},
        AnswerCase{"good_answer_then_corrupted_answer", false, kStart0Count5,
                   joined(kReadAnswer, {0x01, 0x03, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x5F, 0x09, 0xE7, 0xFF, 0x9C,
                                        0x13, 0x49}),
                   {kCrcGood, "TO 2534", "TA -100", "emissivity 95", kCrcBad}},
        AnswerCase{"unknown_function_completes_at_length_kept_from_last_frame", true, kNoIndices,
                   joined(kWriteAnswer, {0x01, 0x10, 0x00, 0x02, 0x00, 0x01, 0xA0, 0x09}), {kCrcGood, kCrcGood}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Assembly, AnswersInARowEachGetTheirStatus)
{
    exchange.afterRead(kStart0Count5);
    Bytes corrupted = kReadAnswer;
    corrupted[9] ^= 0x01;
    exchange.feed(joined(joined(kReadAnswer, corrupted), kReadException));

    std::vector<std::string> ends;
    for (const std::string& call : display.calls) {
        if (call.rfind("echo", 0) != 0 && call.rfind("RX", 0) != 0 && call != "stop timeout")
            ends.push_back(call);
    }
    EXPECT_EQ(ends, (std::vector<std::string>{kCrcGood, "TO 2534", "TA -100", "emissivity 95", kCrcBad, kCrcGood}));
}

class CorruptedByte : public testing::TestWithParam<int> {};

TEST_P(CorruptedByte, FailsTheCheckAndShowsNoValue)
{
    Bytes answer = kReadAnswer;
    answer[static_cast<std::size_t>(GetParam())] ^= 0x40;
    Exchange exchange;
    exchange.afterRead(kStart0Count5);
    exchange.feed(answer);

    EXPECT_EQ(exchange.display.outcomes, Outcomes{kCrcBad});
    EXPECT_EQ(exchange.state.rxPos, 0);
}

// Positions 1 and 2 decide the frame's length, so a change there is not a
// plain corruption of a 15-byte frame.
INSTANTIATE_TEST_SUITE_P(EveryPositionButFunctionAndCount, CorruptedByte,
                         testing::Values(0, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14),
                         [](const auto& info) { return "position_" + std::to_string(info.param); });

struct Result {
    Outcomes outcomes;
    std::string readBox;
    std::int32_t rxCount;
    std::int32_t rxPos;
    std::int32_t rxExpectedLen;

    bool operator==(const Result&) const = default;
};

void PrintTo(const Result& r, std::ostream* os)
{
    *os << testing::PrintToString(r.outcomes) << " echo '" << r.readBox << "' RX " << r.rxCount << " pos " << r.rxPos
        << " len " << r.rxExpectedLen;
}

Result readInChunks(const std::vector<Bytes>& chunks)
{
    Exchange exchange;
    exchange.afterRead(kStart0Count5);
    for (const Bytes& chunk : chunks) {
        exchange.feed(chunk);
    }
    EXPECT_EQ(exchange.display.timeoutStops, static_cast<int>(chunks.size()));
    return {exchange.display.outcomes, exchange.display.readBox, exchange.state.rxCount, exchange.state.rxPos,
            exchange.state.rxExpectedLen};
}

TEST(AssemblyChunks, SplitAnywhereGivesTheSameResult)
{
    const Bytes stream = joined(kReadAnswer, kReadException);
    const Result whole = readInChunks({stream});
    ASSERT_EQ(whole.outcomes, (Outcomes{kCrcGood, "TO 2534", "TA -100", "emissivity 95", kCrcGood}));

    for (std::size_t cut = 1; cut < stream.size(); ++cut) {
        SCOPED_TRACE("split after byte " + std::to_string(cut));
        EXPECT_EQ(readInChunks({Bytes(stream.begin(), stream.begin() + static_cast<long>(cut)),
                                Bytes(stream.begin() + static_cast<long>(cut), stream.end())}),
                  whole);
    }

    std::vector<Bytes> oneByteChunks;
    for (std::uint8_t byte : stream) {
        oneByteChunks.push_back({byte});
    }
    EXPECT_EQ(readInChunks(oneByteChunks), whole);
}

TEST_F(Assembly, StrayByteBeforeAnswerCompletesNoFrame)
{
    exchange.afterRead(kStart0Count5);
    const Bytes stream = joined({0xFF}, kReadAnswer);
    exchange.feed(stream);

    EXPECT_TRUE(display.outcomes.empty());
    EXPECT_EQ(display.readBox, hexEcho(stream));
    EXPECT_EQ(state.rxCount, 16);
    EXPECT_EQ(display.timeoutStops, 1);
    EXPECT_EQ(state.rxPos, 16);
    EXPECT_EQ(state.rxExpectedLen, 0);
}

TEST_F(Assembly, ZeroCountAnswerShowsBytesLeftByAnEarlierAnswer)
{
    exchange.afterRead(kStart0Count5);
    exchange.feed(kReadAnswer);
    exchange.afterRead(kStart0Count5);
    display.outcomes.clear();
    exchange.feed(kZeroCountAnswer);

    EXPECT_EQ(display.outcomes, (Outcomes{kCrcGood, "TO 2534", "TA -100", "emissivity 95"}));
}

TEST_F(Assembly, RunawayFrameStartsOverAtTheBufferStart)
{
    exchange.afterRead(kStart0Count5);
    // Function byte 0 with no length known: the frame never completes.
    const Bytes filler(2 * kFrameBufferSize, 0x00);
    exchange.feed(filler);
    EXPECT_TRUE(display.outcomes.empty());
    EXPECT_EQ(state.rxPos, 0);

    exchange.feed(kReadAnswer);
    EXPECT_EQ(display.outcomes, (Outcomes{kCrcGood, "TO 2534", "TA -100", "emissivity 95"}));
    EXPECT_EQ(state.rxCount, static_cast<std::int32_t>(filler.size() + kReadAnswer.size()));
}

TEST_F(Assembly, RunawayFrameNeverLeavesTheBuffer)
{
    exchange.afterRead(kStart0Count5);
    const std::uint8_t bytes[] = {0x01, 0xAA, 0x02};
    for (std::size_t i = 0; i < kFrameBufferSize + 10; ++i) {
        processReceivedBytes(state, &bytes[i % 3], 1, display);
        ASSERT_GE(state.rxPos, 0);
        ASSERT_LT(state.rxPos, static_cast<std::int32_t>(kFrameBufferSize));
    }
    EXPECT_EQ(state.rxPos, 10);
    EXPECT_EQ(state.rxFrame[kFrameBufferSize - 1], bytes[(kFrameBufferSize - 1) % 3]);
    EXPECT_EQ(state.rxFrame[0], bytes[kFrameBufferSize % 3]);
    EXPECT_TRUE(display.outcomes.empty());
}

TEST(ExchangeReset, ClearsOnlyThePositionOfTheAnswer)
{
    DisplayState state;
    state.rxFrame[3] = 0x5A;
    state.rxPos = 7;
    state.rxExpectedLen = 15;
    state.rxFrameDone = true;
    state.rxCount = 42;
    state.lastRequestWasWrite = true;
    state.toIndex = 10;
    state.taIndex = 12;
    state.emissivityIndex = 8;

    resetAssembly(state);

    EXPECT_EQ(state.rxPos, 0);
    EXPECT_EQ(state.rxExpectedLen, 0);
    EXPECT_FALSE(state.rxFrameDone);
    EXPECT_EQ(state.rxFrame[3], 0x5A);
    EXPECT_EQ(state.rxCount, 42);
    EXPECT_TRUE(state.lastRequestWasWrite);
    EXPECT_EQ(state.toIndex, 10);
    EXPECT_EQ(state.taIndex, 12);
    EXPECT_EQ(state.emissivityIndex, 8);
}

} // namespace

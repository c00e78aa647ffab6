#include "exchange/exchange_judge.h"
#include "exchange/request.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

const Bytes kReadRequest = readRegistersRequest(1, 0, 5);
const Bytes kReadAnswer = {0x01, 0x03, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x5F, 0x09, 0xE6, 0xFF, 0x9C, 0x13, 0x49};
const Bytes kWriteRequest = writeRegisterRequest(1, 2, 100);
const Bytes kRefusal = sealedFrame({0x01, 0x83, 0x02});

Bytes joined(Bytes first, const Bytes& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

Bytes withByteFlipped(Bytes bytes, std::size_t index)
{
    bytes[index] ^= 0x10;
    return bytes;
}

struct EchoCase {
    const char* name;
    LineEcho echo;
    Bytes request;
    Bytes line; // what the line brings after the request went out
    bool complete;
    std::string verdict; // once the wait is over
    std::optional<bool> echoFound;
};

class EchoJudged : public testing::TestWithParam<EchoCase> {};

// Whole, then one byte at a time: the echo is counted off the front, the
// answer judged after it.
TEST_P(EchoJudged, FromTheLinesBytes)
{
    const EchoCase& c = GetParam();
    const auto start = std::chrono::steady_clock::time_point{} + 1s;
    for (const bool byteByByte : {false, true}) {
        SCOPED_TRACE(byteByByte ? "byte by byte" : "whole");
        ExchangeJudge judge(c.request, LineSettings{}, 100ms, c.echo);
        judge.requestWritten(start);
        if (byteByByte) {
            for (std::size_t i = 0; i < c.line.size() && !judge.complete(); ++i)
                judge.take(&c.line[i], 1, start + 1ms * static_cast<int>(i));
        } else {
            judge.take(c.line.data(), static_cast<std::uint32_t>(c.line.size()), start + 10ms);
        }
        EXPECT_EQ(judge.complete(), c.complete);
        EXPECT_EQ(verdictText(judge.verdict()), c.verdict);
        EXPECT_EQ(judge.echoFound(), c.echoFound);
        const Reading record = judge.reading({});
        if (c.verdict != "ok") {
            EXPECT_FALSE(record.objectTemperature || record.ambientTemperature || record.emissivity);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, EchoJudged,
    testing::Values(
        EchoCase{"EchoOnReadAnswered", LineEcho::On, kReadRequest, joined(kReadRequest, kReadAnswer), true, "ok", {}},
        // The answer to a write is its request again: only the count tells
        // echo from answer.
        EchoCase{
            "EchoOnWriteAnswered", LineEcho::On, kWriteRequest, joined(kWriteRequest, kWriteRequest), true, "ok", {}},
        EchoCase{"EchoOnWriteOnlyEchoed", LineEcho::On, kWriteRequest, kWriteRequest, false, "timeout: no reply", {}},
        EchoCase{"EchoOnRefused",
                 LineEcho::On,
                 kReadRequest,
                 joined(kReadRequest, kRefusal),
                 true,
                 "exception 2 (illegal data address)",
                 {}},
        EchoCase{"EchoOnNothing", LineEcho::On, kReadRequest, {}, false, "timeout: no reply", {}},
        EchoCase{"EchoOnAddressByteCorrupted",
                 LineEcho::On,
                 kReadRequest,
                 joined(withByteFlipped(kReadRequest, 0), kReadAnswer),
                 true,
                 "collision",
                 {}},
        EchoCase{"EchoOnCrcByteCorrupted",
                 LineEcho::On,
                 kWriteRequest,
                 joined(withByteFlipped(kWriteRequest, 7), kWriteRequest),
                 true,
                 "collision",
                 {}},
        EchoCase{"EchoOnCutShort",
                 LineEcho::On,
                 kReadRequest,
                 Bytes(kReadRequest.begin(), kReadRequest.begin() + 5),
                 false,
                 "collision",
                 {}},
        // Without echo on, an answer with no echo before it is a collision:
        // its bytes are not the request's.
        EchoCase{"EchoOnButAnswerAlone", LineEcho::On, kReadRequest, kReadAnswer, true, "collision", {}},
        EchoCase{
            "EchoOffEchoedRead", LineEcho::Off, kReadRequest, joined(kReadRequest, kReadAnswer), true, "malformed", {}},
        EchoCase{"AutoReadEchoed", LineEcho::Auto, kReadRequest, joined(kReadRequest, kReadAnswer), true, "ok", true},
        EchoCase{"AutoReadNotEchoed", LineEcho::Auto, kReadRequest, kReadAnswer, true, "ok", false},
        EchoCase{"AutoReadRefusedNotEchoed", LineEcho::Auto, kReadRequest, kRefusal, true,
                 "exception 2 (illegal data address)", false},
        EchoCase{"AutoWriteEchoed", LineEcho::Auto, kWriteRequest, joined(kWriteRequest, kWriteRequest), true, "ok",
                 true},
        // Its own good answer, nothing after it until the wait is over.
        EchoCase{"AutoWriteNotEchoed", LineEcho::Auto, kWriteRequest, kWriteRequest, false, "ok", false},
        EchoCase{"AutoWriteEchoedThenRefused", LineEcho::Auto, kWriteRequest,
                 joined(kWriteRequest, sealedFrame({0x01, 0x86, 0x02})), true, "exception 2 (illegal data address)",
                 true},
        EchoCase{"AutoNothing", LineEcho::Auto, kReadRequest, {}, false, "timeout: no reply", {}}),
    [](const testing::TestParamInfo<EchoCase>& info) { return info.param.name; });

// The answer's wait counts from the echo's end, not from the write.
TEST(EchoJudgedDeadline, CountsFromTheEchosEnd)
{
    const auto start = std::chrono::steady_clock::time_point{} + 1s;
    const auto echoEnd = start + 50ms;
    for (const LineEcho echo : {LineEcho::On, LineEcho::Auto}) {
        ExchangeJudge judge(kReadRequest, LineSettings{}, 100ms, echo);
        judge.requestWritten(start);
        judge.take(kReadRequest.data(), 4, start + 5ms);
        judge.take(kReadRequest.data() + 4, static_cast<std::uint32_t>(kReadRequest.size() - 4), echoEnd);
        ASSERT_TRUE(judge.deadline());
        EXPECT_EQ(*judge.deadline(), echoEnd + 100ms);
        // Once the answer began: the timeout plus twice its time on the line.
        judge.take(kReadAnswer.data(), 3, echoEnd + 20ms);
        EXPECT_EQ(*judge.deadline(), echoEnd + 20ms + 100ms + 2 * lineTime(15, LineSettings{}));
        judge.take(kReadAnswer.data() + 3, static_cast<std::uint32_t>(kReadAnswer.size() - 3), echoEnd + 30ms);
        EXPECT_EQ(verdictText(judge.verdict()), "ok");
        EXPECT_EQ(judge.turnaround(), std::chrono::microseconds(80ms));
    }
}

} // namespace

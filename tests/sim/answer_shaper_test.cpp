#include "sim/answer_shaper.h"

#include "test_bytes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using namespace std::chrono_literals;

// One character of 11 bits at 9600 bit/s, and 3.5 of them.
constexpr std::chrono::nanoseconds kCharacter9600{1'145'833};
constexpr std::chrono::nanoseconds kGap9600{4'010'416};

struct ExpectedBurst {
    std::chrono::nanoseconds after; // after the request was handled
    Bytes bytes;
};

struct ShapeCase {
    const char* name;
    FaultModes faults;
    std::vector<ExpectedBurst> bursts;
};

FaultModes delayed(std::chrono::milliseconds delay)
{
    FaultModes faults;
    faults.delay = delay;
    return faults;
}

FaultModes split(std::size_t bytes, std::chrono::milliseconds gap)
{
    FaultModes faults;
    faults.splitBytes = bytes;
    faults.splitGap = gap;
    return faults;
}

FaultModes flagged(bool FaultModes::*flag)
{
    FaultModes faults;
    faults.*flag = true;
    return faults;
}

FaultModes badCrcEvery(std::uint32_t every)
{
    FaultModes faults;
    faults.badCrcEvery = every;
    return faults;
}

Bytes answerPart(std::size_t from, std::size_t to)
{
    return Bytes(kReadAllAnswer.begin() + static_cast<std::ptrdiff_t>(from),
                 kReadAllAnswer.begin() + static_cast<std::ptrdiff_t>(to));
}

// Paced: the 8-byte request is through 8 characters after its first byte,
// the line stays silent for 3.5 characters, then each answer byte is there
// one character after the one before.
std::vector<ExpectedBurst> pacedBursts(std::chrono::nanoseconds extra)
{
    std::vector<ExpectedBurst> bursts;
    for (std::size_t i = 0; i < kReadAllAnswer.size(); ++i)
        bursts.push_back(
            {extra + kGap9600 + kCharacter9600 * static_cast<std::int64_t>(8 + i + 1), {kReadAllAnswer[i]}});
    return bursts;
}

FaultModes pacedWithDelay(std::chrono::milliseconds delay)
{
    FaultModes faults = flagged(&FaultModes::pace);
    faults.delay = delay;
    return faults;
}

Bytes fromOtherAddress()
{
    Bytes answer = kReadAllAnswer;
    answer[0] = 0x02;
    answer.resize(answer.size() - 2);
    return sealed(answer);
}

Bytes withBadCrc()
{
    Bytes answer = kReadAllAnswer;
    answer.back() ^= 0xFF;
    return answer;
}

class ShapeAnswer : public testing::TestWithParam<ShapeCase> {};

TEST_P(ShapeAnswer, BurstsAndTheirTimes)
{
    AnswerShaper shaper(GetParam().faults, 9600, Framing{});
    const SimClock::time_point now{1s};
    const ReceivedFrame request{kReadAllRequest, now};
    const std::vector<Burst> bursts = shaper.shape(kReadAllAnswer, request, now);

    ASSERT_EQ(bursts.size(), GetParam().bursts.size());
    for (std::size_t i = 0; i < bursts.size(); ++i) {
        EXPECT_EQ(bursts[i].at - now, GetParam().bursts[i].after) << "burst " << i;
        EXPECT_EQ(bursts[i].bytes, GetParam().bursts[i].bytes) << "burst " << i << ": " << hexText(bursts[i].bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ShapeAnswer,
    testing::Values(
        ShapeCase{"no_fault", {}, {{0ns, kReadAllAnswer}}},
        ShapeCase{"delay_250_ms", delayed(250ms), {{250ms, kReadAllAnswer}}},
        ShapeCase{"split_into_4_bytes_50_ms_apart",
                  split(4, 50ms),
                  {{0ms, answerPart(0, 4)}, {50ms, answerPart(4, 8)}, {100ms, answerPart(8, 12)},
                   {150ms, answerPart(12, 15)}}},
        ShapeCase{"split_larger_than_the_answer", split(64, 50ms), {{0ms, kReadAllAnswer}}},
        ShapeCase{"stray_byte_first", flagged(&FaultModes::stray), {{0ns, joined({kStrayByte}, kReadAllAnswer)}}},
        ShapeCase{"other_address_with_its_own_good_crc", flagged(&FaultModes::otherAddress),
                  {{0ns, fromOtherAddress()}}},
        ShapeCase{"bad_crc_on_every_answer", badCrcEvery(1), {{0ns, withBadCrc()}}},
        ShapeCase{"silent", flagged(&FaultModes::silent), {}},
        ShapeCase{"paced_at_9600", flagged(&FaultModes::pace), pacedBursts(0ns)},
        ShapeCase{"paced_after_a_delay", pacedWithDelay(10ms), pacedBursts(10ms)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AnswerShaper, EveryThirdAnswerHasABadCrc)
{
    AnswerShaper shaper(badCrcEvery(3), 9600, Framing{});
    const SimClock::time_point now{1s};
    for (int answer = 1; answer <= 6; ++answer) {
        const auto bursts = shaper.shape(kReadAllAnswer, {kReadAllRequest, now}, now);
        ASSERT_EQ(bursts.size(), 1u);
        EXPECT_EQ(bursts[0].bytes, answer % 3 == 0 ? withBadCrc() : kReadAllAnswer) << "answer " << answer;
    }
}

TEST(AnswerShaper, AnswerWaitsForTheOneBeforeItToGoOut)
{
    AnswerShaper shaper(split(8, 100ms), 9600, Framing{});
    const SimClock::time_point now{1s};
    const auto first = shaper.shape(kReadAllAnswer, {kReadAllRequest, now}, now);
    const auto second = shaper.shape(kReadAllAnswer, {kReadAllRequest, now}, now + 1ms);
    ASSERT_EQ(first.size(), 2u);
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[0].at, first[1].at);
    EXPECT_EQ(second[1].at, first[1].at + 100ms);
}

TEST(AnswerShaper, PacedAnswerCountsTheRequestFromItsFirstByte)
{
    AnswerShaper shaper(flagged(&FaultModes::pace), 9600, Framing{});
    const SimClock::time_point firstByte{1s};
    // Handled 3 ms after its first byte arrived: the request still takes its
    // 8 characters from that first byte, not from now.
    const auto bursts = shaper.shape(kReadAllAnswer, {kReadAllRequest, firstByte}, firstByte + 3ms);
    ASSERT_EQ(bursts.size(), kReadAllAnswer.size());
    EXPECT_EQ(bursts.back().at - firstByte, kCharacter9600 * 23 + kGap9600);
}

// A request whose pieces came further apart than its own length has left
// the line only with its last byte; the turnaround counts from there.
TEST(AnswerShaper, PacedAnswerToARequestInPiecesWaitsForItsLastByte)
{
    AnswerShaper shaper(flagged(&FaultModes::pace), 9600, Framing{});
    const SimClock::time_point firstByte{1s};
    const SimClock::time_point lastByte = firstByte + 50ms;
    const auto bursts = shaper.shape(kReadAllAnswer, {kReadAllRequest, firstByte}, lastByte);
    ASSERT_EQ(bursts.size(), kReadAllAnswer.size());
    EXPECT_EQ(bursts.front().at - lastByte, kGap9600 + kCharacter9600);
    EXPECT_EQ(bursts.back().at - lastByte, kGap9600 + kCharacter9600 * 15);
}

struct TurnaroundCase {
    const char* name;
    std::int32_t baud;
    std::chrono::nanoseconds turnaround;
    Framing framing = {};
};

class PacedTurnaround : public testing::TestWithParam<TurnaroundCase> {};

// The silence between the request's last character and the answer's first.
TEST_P(PacedTurnaround, LineStaysSilentBeforeTheAnswer)
{
    const std::int32_t baud = GetParam().baud;
    AnswerShaper shaper(flagged(&FaultModes::pace), baud, GetParam().framing);
    const SimClock::time_point firstByte{1s};
    const auto bursts = shaper.shape(kReadAllAnswer, {kReadAllRequest, firstByte}, firstByte);
    ASSERT_FALSE(bursts.empty());
    const SimClock::duration character = FrameSplitter::characterTime(baud, GetParam().framing);
    const SimClock::time_point requestEnd = firstByte + character * 8;
    const SimClock::time_point answerStart = bursts.front().at - character;
    EXPECT_EQ(answerStart - requestEnd, GetParam().turnaround);
}

INSTANTIATE_TEST_SUITE_P(
    Speeds, PacedTurnaround,
    testing::Values(TurnaroundCase{"at_1200_bit_per_s_32_08_ms", 1200, std::chrono::nanoseconds(32'083'333)},
                    TurnaroundCase{"at_9600_bit_per_s_4_01_ms", 9600, kGap9600},
                    TurnaroundCase{"at_9600_bit_per_s_8n1_3_65_ms", 9600, std::chrono::nanoseconds(3'645'833),
                                   Framing{SimParity::None, 1}},
                    TurnaroundCase{"at_9600_bit_per_s_8e1_as_8n2", 9600, kGap9600, Framing{SimParity::Even, 1}},
                    TurnaroundCase{"at_19200_bit_per_s_2_01_ms", 19200, std::chrono::nanoseconds(2'005'208)},
                    TurnaroundCase{"above_19200_bit_per_s_1_75_ms", 115200, std::chrono::microseconds(1750)}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

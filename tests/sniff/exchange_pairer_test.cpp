// The pairer on frames as the splitter gives them: each answer with the
// request it answers and the turnaround, and what stays alone.

#include "sniff/exchange_pairer.h"

#include "bus_traffic.h"
#include "exchange/answer_frame.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::chrono_literals;

constexpr auto kDeadline = 500ms;

BusFrame frameAt(FrameDirection direction, const Bytes& bytes, BusTime firstByteAt)
{
    // 1 ms a byte is near enough a line's pace for the pairing.
    return decodedFrame(direction, bytes, firstByteAt, firstByteAt + std::chrono::milliseconds(bytes.size() - 1));
}

BusFrame requestAt(const Bytes& bytes, std::chrono::milliseconds at)
{
    return frameAt(FrameDirection::Request, bytes, at);
}

BusFrame answerAt(const Bytes& bytes, std::chrono::milliseconds at)
{
    return frameAt(FrameDirection::Answer, bytes, at);
}

// "answered 01 03 after 4000 us", "unanswered 02 06", "unrequested 01 03".
std::string describe(const BusExchange& exchange)
{
    const BusFrame& frame = exchange.kind == BusExchange::Kind::Unrequested ? exchange.answer : exchange.request;
    char who[8];
    std::snprintf(who, sizeof who, "%02X %02X", frame.address, frame.function);
    switch (exchange.kind) {
    case BusExchange::Kind::Answered:
        return std::string("answered ") + who + " after " + std::to_string(exchange.turnaround.count()) + " us";
    case BusExchange::Kind::Unanswered:
        return std::string("unanswered ") + who;
    case BusExchange::Kind::Unrequested:
        return std::string("unrequested ") + who;
    }
    return {};
}

struct PairCase {
    const char* name;
    std::vector<BusFrame> frames;
    std::vector<std::string> expected;
};

class PairerTable : public testing::TestWithParam<PairCase> {};

TEST_P(PairerTable, PairsByAddressFunctionAndDeadline)
{
    ExchangePairer pairer(kDeadline);
    std::vector<std::string> seen;
    for (const BusFrame& frame : GetParam().frames) {
        for (const BusExchange& exchange : pairer.take(frame))
            seen.push_back(describe(exchange));
    }
    for (const BusExchange& exchange : pairer.finish())
        seen.push_back(describe(exchange));
    EXPECT_EQ(seen, GetParam().expected);
}

const Bytes kRead = readRequest(1, kReadHoldingRegisters, 0, 5);
const Bytes kReadAnswer = registersAnswer(1, kReadHoldingRegisters, {0, 0, 95, 2534, 2200});
const Bytes kWrite = writeSingle(2, kWriteSingleRegister, 2, 96);

INSTANTIATE_TEST_SUITE_P(
    Exchanges, PairerTable,
    testing::Values(
        // The request's last byte at 7 ms, the answer's first at 11 ms.
        PairCase{
            "ReadAndItsAnswer", {requestAt(kRead, 0ms), answerAt(kReadAnswer, 11ms)}, {"answered 01 03 after 4000 us"}},
        PairCase{"ExceptionAnswersItsFunction",
                 {requestAt(kRead, 0ms), answerAt(exceptionAnswer(1, kReadHoldingRegisters, 2), 9ms)},
                 {"answered 01 03 after 2000 us"}},
        PairCase{"WriteAndItsEcho", {requestAt(kWrite, 0ms), answerAt(kWrite, 8ms)}, {"answered 02 06 after 1000 us"}},
        PairCase{"NoAnswerWithinTheDeadline",
                 {requestAt(kRead, 0ms), answerAt(kReadAnswer, 600ms)},
                 {"unanswered 01 03", "unrequested 01 03"}},
        PairCase{"SameRequestAgainGaveUpOnTheFirst",
                 {requestAt(kRead, 0ms), requestAt(kRead, 100ms), answerAt(kReadAnswer, 111ms)},
                 {"unanswered 01 03", "answered 01 03 after 4000 us"}},
        PairCase{"AnswerFromAnotherAddress",
                 {requestAt(kRead, 0ms), answerAt(registersAnswer(3, kReadHoldingRegisters, {1}), 11ms)},
                 {"unrequested 03 03", "unanswered 01 03"}},
        PairCase{"AnswerWithAnotherFunction",
                 {requestAt(kRead, 0ms), answerAt(registersAnswer(1, kReadInputRegisters, {1}), 11ms)},
                 {"unrequested 01 04", "unanswered 01 03"}},
        PairCase{"BroadcastWaitsForNone",
                 {requestAt(writeSingle(0, kWriteSingleRegister, 2, 90), 0ms), requestAt(kRead, 20ms),
                  answerAt(kReadAnswer, 31ms)},
                 {"answered 01 03 after 4000 us"}},
        PairCase{"TwoSensorsInTurn",
                 {requestAt(kRead, 0ms), answerAt(kReadAnswer, 11ms), requestAt(kWrite, 40ms), answerAt(kWrite, 50ms)},
                 {"answered 01 03 after 4000 us", "answered 02 06 after 3000 us"}}),
    [](const testing::TestParamInfo<PairCase>& info) { return std::string(info.param.name); });

// An answer to a read carries only its registers: the pairing gives it the
// request's start, so that a reading knows which registers it holds.
TEST(Pairer, GivesAReadAnswerItsRequestsStart)
{
    ExchangePairer pairer(kDeadline);
    EXPECT_TRUE(pairer.take(requestAt(readRequest(1, kReadHoldingRegisters, 2, 3), 0ms)).empty());
    const std::vector<BusExchange> exchanges =
        pairer.take(answerAt(registersAnswer(1, kReadHoldingRegisters, {95, 2534, 2200}), 11ms));
    ASSERT_EQ(exchanges.size(), 1u);
    EXPECT_EQ(exchanges[0].answer.start, std::optional<std::uint16_t>(2));
    EXPECT_EQ(exchanges[0].answer.count, std::optional<std::uint16_t>(3));
    EXPECT_EQ(exchanges[0].answer.registers, (std::vector<std::uint16_t>{95, 2534, 2200}));
}

TEST(Pairer, ExpiresARequestOnlyAfterItsDeadline)
{
    ExchangePairer pairer(kDeadline);
    EXPECT_TRUE(pairer.take(requestAt(kRead, 0ms)).empty());
    EXPECT_TRUE(pairer.expire(BusTime(7ms + kDeadline)).empty());
    const std::vector<BusExchange> expired = pairer.expire(BusTime(7ms + kDeadline + 1us));
    ASSERT_EQ(expired.size(), 1u);
    EXPECT_EQ(expired[0].kind, BusExchange::Kind::Unanswered);
    EXPECT_TRUE(pairer.finish().empty());
}

} // namespace

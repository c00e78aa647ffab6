// The window's exchanges as the record keeps them: one line per request
// sent, judged from the bytes the window read out after it.

#include "app/core/answer_tracker.h"

#include "exchange/request.h"
#include "exchange/verdict.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace std::chrono;

using Bytes = std::vector<std::uint8_t>;

const AnswerTracker::SteadyTime kWritten{seconds(100)};
const AnswerTracker::WallTime kSent{seconds(1'797'479'404)};
const LineSettings k9600{9600};
const Bytes kReadRequest = readRegistersRequest(1, 0, 5);
const Bytes kReadAnswer = {0x01, 0x03, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x5F, 0x09, 0xE6, 0xFF, 0x9C, 0x13, 0x49};
const Bytes kOtherAnswer = sealedFrame({0x01, 0x03, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x60, 0x0A, 0x00, 0x00, 0x01});

class Tracker : public testing::Test {
protected:
    std::optional<Reading> send(const Bytes& request = kReadRequest, std::uint32_t bytesBefore = 0,
                                std::optional<microseconds> timeout = seconds(1))
    {
        return tracker.requestSent(request, k9600, timeout, bytesBefore, kWritten, kSent);
    }
    std::optional<Reading> receive(const Bytes& bytes, microseconds after)
    {
        return tracker.bytesReceived(bytes.data(), static_cast<std::uint32_t>(bytes.size()), kWritten + after);
    }

    AnswerTracker tracker;
};

TEST_F(Tracker, AnswerMakesOneRecordWithItsValuesAndTurnaround)
{
    EXPECT_FALSE(send());
    EXPECT_FALSE(receive(Bytes(kReadAnswer.begin(), kReadAnswer.begin() + 6), milliseconds(20)));
    const auto record = receive(Bytes(kReadAnswer.begin() + 6, kReadAnswer.end()), milliseconds(26));
    ASSERT_TRUE(record);
    EXPECT_EQ(verdictText(*record->verdict()), "ok");
    EXPECT_EQ(record->address, 1);
    EXPECT_EQ(record->time, kSent);
    EXPECT_EQ(record->turnaround, milliseconds(26));
    EXPECT_EQ(record->objectTemperature, 2534);
    EXPECT_EQ(record->ambientTemperature, -100);
    EXPECT_EQ(record->emissivity, 95);

    // The same answer again, late: no second line, and nothing waits.
    EXPECT_FALSE(receive(kReadAnswer, milliseconds(60)));
    EXPECT_FALSE(tracker.deadline());
    EXPECT_FALSE(tracker.waitEnded());
    EXPECT_FALSE(send());
}

TEST_F(Tracker, BytesQueuedBeforeTheRequestBelongToNoAnswer)
{
    // A late duplicate of the last answer was still queued when the request
    // went out; the window reads it out with the new answer.
    send(kReadRequest, static_cast<std::uint32_t>(kOtherAnswer.size()) + 1);
    Bytes both = kOtherAnswer;
    both.push_back(0xFF);
    EXPECT_FALSE(receive(both, milliseconds(1)));
    const auto record = receive(kReadAnswer, milliseconds(26));
    ASSERT_TRUE(record);
    EXPECT_EQ(verdictText(*record->verdict()), "ok");
    EXPECT_EQ(record->objectTemperature, 2534);
}

TEST_F(Tracker, ValuesOnlyWithAGoodAnswer)
{
    send();
    const auto record = receive(sealedFrame({0x02, 0x03, 0x0A, 0, 0, 0, 0, 0, 0x5F, 0x09, 0xE6, 0xFF, 0x9C}),
                                milliseconds(26));
    ASSERT_TRUE(record);
    EXPECT_EQ(verdictText(*record->verdict()), "reply from address 2");
    EXPECT_FALSE(record->objectTemperature || record->ambientTemperature || record->emissivity);
    EXPECT_EQ(record->turnaround, milliseconds(26));
}

struct EndedCase {
    const char* name;
    Bytes request;
    std::size_t received; // bytes of its answer that came
    const char* verdict;
};

class WaitEndedByTheNextRequest : public Tracker, public testing::WithParamInterface<EndedCase> {};

TEST_P(WaitEndedByTheNextRequest, IsATimeoutWithoutValues)
{
    const EndedCase& c = GetParam();
    send(c.request);
    const Bytes answer = c.request == kReadRequest ? kReadAnswer : c.request;
    EXPECT_FALSE(receive(Bytes(answer.begin(), answer.begin() + static_cast<long>(c.received)), milliseconds(5)));
    const auto record = send();
    ASSERT_TRUE(record);
    EXPECT_EQ(verdictText(*record->verdict()), c.verdict);
    EXPECT_EQ(record->address, c.request[0]);
    EXPECT_FALSE(record->turnaround);
    EXPECT_FALSE(record->objectTemperature || record->ambientTemperature || record->emissivity);
    // The next request's answer is its own.
    const auto next = receive(kReadAnswer, milliseconds(26));
    ASSERT_TRUE(next);
    EXPECT_EQ(verdictText(*next->verdict()), "ok");
}

INSTANTIATE_TEST_SUITE_P(
    Waits, WaitEndedByTheNextRequest,
    testing::Values(EndedCase{"nothing_came", readRegistersRequest(7, 0, 5), 0, "timeout: no reply"},
                    EndedCase{"part_of_a_read_of_5", kReadRequest, 7, "timeout: partial (7 of 15 bytes)"},
                    EndedCase{"part_of_a_write", writeRegisterRequest(1, 2, 95), 3, "timeout: partial (3 of 8 bytes)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Tracker, DeadlineCountsFromTheRequestThenFromTheAnswersStart)
{
    send();
    // 8 request bytes of 11 bits at 9600 bit/s take 9166 us.
    EXPECT_EQ(tracker.deadline(), kWritten + microseconds(9166) + seconds(1));
    receive({0x01, 0x03}, milliseconds(900));
    // Once begun, the answer has the timeout plus twice its own 17187 us.
    EXPECT_EQ(tracker.deadline(), kWritten + milliseconds(900) + seconds(1) + 2 * microseconds(17187));
    const auto record = tracker.waitEnded();
    ASSERT_TRUE(record);
    EXPECT_EQ(verdictText(*record->verdict()), "timeout: partial (2 of 15 bytes)");
    EXPECT_FALSE(tracker.deadline());
}

TEST_F(Tracker, WithoutATimeoutTheWaitHasNoDeadline)
{
    send(kReadRequest, 0, std::nullopt);
    EXPECT_FALSE(tracker.deadline());
    EXPECT_EQ(verdictText(*send()->verdict()), "timeout: no reply");
}

TEST_F(Tracker, NothingWaitsBeforeTheFirstRequest)
{
    EXPECT_FALSE(tracker.waitEnded());
    EXPECT_FALSE(receive(kReadAnswer, milliseconds(1)));
    EXPECT_FALSE(tracker.deadline());
}

} // namespace

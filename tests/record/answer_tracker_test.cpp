#include "record/answer_tracker.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace std::chrono;

using Bytes = std::vector<std::uint8_t>;

const AnswerTracker::SteadyTime kWritten{seconds(100)};
const AnswerTracker::WallTime kNow{seconds(1'797'479'404)};

struct CheckedCase {
    const char* name;
    std::uint8_t function; // of the request
    bool crcGood;
    Bytes frame;
    const char* verdict;
};

class CheckedFrame : public testing::TestWithParam<CheckedCase> {};

TEST_P(CheckedFrame, GetsItsVerdictAndTurnaround)
{
    const CheckedCase& c = GetParam();
    AnswerTracker tracker;
    tracker.requestSent(1, c.function, 15, kWritten);
    const ReadingRecord record = tracker.frameChecked(c.crcGood, c.frame.data(), kWritten + microseconds(26'412), kNow);
    EXPECT_EQ(record.verdict, c.verdict);
    EXPECT_EQ(record.address, 1);
    EXPECT_EQ(record.time, kNow);
    EXPECT_EQ(record.turnaround, microseconds(26'412));
    // Once answered, the request waits no more.
    EXPECT_FALSE(tracker.waitEnded(0, kNow));
}

INSTANTIATE_TEST_SUITE_P(
    Frames, CheckedFrame,
    testing::Values(CheckedCase{"read_answer", 0x03, true, {0x01, 0x03, 0x0A}, "ok"},
                    CheckedCase{"write_answer", 0x06, true, {0x01, 0x06, 0x00}, "ok"},
                    CheckedCase{"bad_crc", 0x03, false, {0x01, 0x03, 0x0A}, "crc-error"},
                    CheckedCase{"read_exception", 0x03, true, {0x01, 0x83, 0x02}, "exception 2 (illegal data address)"},
                    CheckedCase{"write_exception", 0x06, true, {0x01, 0x86, 0x03}, "exception 3 (illegal data value)"},
                    CheckedCase{"other_address", 0x03, true, {0x02, 0x03, 0x0A}, "reply from address 2"},
                    CheckedCase{"function_not_asked", 0x03, true, {0x01, 0x06, 0x00}, "malformed"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AnswerTracker, ShownValuesGoWithTheirFrameOnly)
{
    AnswerTracker tracker;
    const Bytes frame = {0x01, 0x03, 0x0A};
    tracker.requestSent(1, 0x03, 15, kWritten);
    tracker.objectTemperatureShown(2534);
    tracker.ambientTemperatureShown(-100);
    tracker.emissivityShown(95);
    const ReadingRecord first = tracker.frameChecked(true, frame.data(), kWritten + milliseconds(5), kNow);
    EXPECT_EQ(first.objectTemperature, 2534);
    EXPECT_EQ(first.ambientTemperature, -100);
    EXPECT_EQ(first.emissivity, 95);
    // A second frame to the same request showed nothing of its own.
    const ReadingRecord second = tracker.frameChecked(false, frame.data(), kWritten + milliseconds(9), kNow);
    EXPECT_FALSE(second.objectTemperature || second.ambientTemperature || second.emissivity);
    EXPECT_EQ(second.turnaround, milliseconds(9));
}

struct WaitCase {
    const char* name;
    bool write;
    std::int32_t count;
    std::int32_t received;
    const char* verdict;
};

class EndedWait : public testing::TestWithParam<WaitCase> {};

TEST_P(EndedWait, IsATimeout)
{
    const WaitCase& c = GetParam();
    AnswerTracker tracker;
    tracker.requestSent(7, c.write ? 0x06 : 0x03, normalAnswerLength(c.write, c.count), kWritten);
    tracker.emissivityShown(95); // from a frame that never completed
    const auto record = tracker.waitEnded(c.received, kNow);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->verdict, c.verdict);
    EXPECT_EQ(record->address, 7);
    EXPECT_FALSE(record->turnaround);
    EXPECT_FALSE(record->emissivity);
    EXPECT_FALSE(tracker.waitEnded(c.received, kNow));
}

INSTANTIATE_TEST_SUITE_P(
    Waits, EndedWait,
    testing::Values(WaitCase{"nothing_came", false, 5, 0, "timeout: no reply"},
                    WaitCase{"part_of_a_read_of_5", false, 5, 7, "timeout: partial (7 of 15 bytes)"},
                    WaitCase{"part_of_a_read_of_125", false, 125, 100, "timeout: partial (100 of 255 bytes)"},
                    WaitCase{"part_of_a_write", true, 0, 3, "timeout: partial (3 of 8 bytes)"},
                    WaitCase{"read_of_0_is_refused", false, 0, 2, "timeout: partial (2 of 5 bytes)"},
                    WaitCase{"read_of_126_is_refused", false, 126, 2, "timeout: partial (2 of 5 bytes)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AnswerTracker, NothingWaitsBeforeTheFirstRequest)
{
    AnswerTracker tracker;
    EXPECT_FALSE(tracker.waitEnded(3, kNow));
}

} // namespace

#include "exchange/mbap_answer.h"
#include "exchange/request.h"
#include "modbus/mbap_frame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t kTransaction = 0x1234;
const Bytes kReadRequest = readRegistersRequest(1, 0, 5);
const Bytes kWriteRequest = writeRegisterRequest(1, 2, 100);
// Registers 0 to 4: emissivity 0.95, object 25.34 °C, ambient -1.00 °C.
const Bytes kReadPdu = {0x03, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x5F, 0x09, 0xE6, 0xFF, 0x9C};

Bytes joined(Bytes first, const Bytes& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

Bytes answer(std::uint16_t transaction, std::uint8_t unit, const Bytes& pdu)
{
    return mbapFrame(transaction, unit, pdu);
}

// The header's fields as given, whatever the PDU.
Bytes rawHeader(std::uint16_t transaction, std::uint16_t protocol, std::uint16_t length, std::uint8_t unit)
{
    return {static_cast<std::uint8_t>(transaction >> 8),
            static_cast<std::uint8_t>(transaction),
            static_cast<std::uint8_t>(protocol >> 8),
            static_cast<std::uint8_t>(protocol),
            static_cast<std::uint8_t>(length >> 8),
            static_cast<std::uint8_t>(length),
            unit};
}

const Bytes kGoodAnswer = answer(kTransaction, 1, kReadPdu);
const Bytes kLateAnswer = answer(kTransaction - 1, 1, kReadPdu);

struct MbapCase {
    const char* name;
    Bytes request;
    Bytes bytes;
    std::string verdict;
    bool complete;
    std::size_t taken;
    std::int32_t discarded;
};

class MbapAnswerJudged : public testing::TestWithParam<MbapCase> {};

// Whole, then byte by byte as a stream may split it: the same verdict, and
// no byte after the answer's end taken.
TEST_P(MbapAnswerJudged, ByTransactionThenAsOnTheLine)
{
    const MbapCase& c = GetParam();
    MbapAnswerJudge whole(c.request, kTransaction);
    EXPECT_EQ(whole.take(c.bytes.data(), static_cast<std::uint32_t>(c.bytes.size())), c.taken);
    EXPECT_EQ(whole.complete(), c.complete);
    EXPECT_EQ(verdictText(whole.verdict()), c.verdict);
    EXPECT_EQ(whole.discarded(), c.discarded);

    MbapAnswerJudge split(c.request, kTransaction);
    std::size_t taken = 0;
    for (std::size_t i = 0; i < c.bytes.size(); ++i)
        taken += split.take(&c.bytes[i], 1);
    EXPECT_EQ(taken, c.taken);
    EXPECT_EQ(split.complete(), c.complete);
    EXPECT_EQ(verdictText(split.verdict()), c.verdict);
    EXPECT_EQ(split.discarded(), c.discarded);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, MbapAnswerJudged,
    testing::Values(
        MbapCase{"good_read", kReadRequest, kGoodAnswer, "ok", true, 19, 0},
        MbapCase{"good_read_then_the_next_bytes_left", kReadRequest, joined(kGoodAnswer, {0x00, 0x01}), "ok", true, 19,
                 0},
        MbapCase{"late_answer_then_ours_in_one_read", kReadRequest, joined(kLateAnswer, kGoodAnswer), "ok", true, 38,
                 1},
        MbapCase{"late_answer_alone_is_no_reply_yet", kReadRequest, kLateAnswer, "timeout: no reply", false, 19, 1},
        MbapCase{"wrong_unit", kReadRequest, answer(kTransaction, 2, kReadPdu), "reply from address 2", true, 19, 0},
        MbapCase{"exception", kReadRequest, answer(kTransaction, 1, {0x83, 0x02}), "exception 2 (illegal data address)",
                 true, 9, 0},
        MbapCase{"exception_to_another_function", kReadRequest, answer(kTransaction, 1, {0x84, 0x02}), "malformed",
                 true, 9, 0},
        MbapCase{"byte_count_other_than_asked", kReadRequest, answer(kTransaction, 1, {0x03, 0x02, 0x00, 0x5F}),
                 "malformed", true, 11, 0},
        MbapCase{"pdu_shorter_than_its_byte_count", kReadRequest,
                 answer(kTransaction, 1, Bytes(kReadPdu.begin(), kReadPdu.end() - 2)), "malformed", true, 17, 0},
        MbapCase{"pdu_longer_than_the_answer", kReadRequest, answer(kTransaction, 1, joined(kReadPdu, {0x00, 0x00})),
                 "malformed", true, 21, 0},
        MbapCase{"stream_ends_inside_the_answer", kReadRequest, Bytes(kGoodAnswer.begin(), kGoodAnswer.begin() + 10),
                 "timeout: partial (10 of 19 bytes)", false, 10, 0},
        MbapCase{"stream_ends_inside_the_header", kReadRequest, Bytes(kGoodAnswer.begin(), kGoodAnswer.begin() + 4),
                 "timeout: partial (4 of 19 bytes)", false, 4, 0},
        MbapCase{"other_protocol_id", kReadRequest, joined(rawHeader(kTransaction, 1, 13, 1), kReadPdu), "malformed",
                 true, 7, 0},
        MbapCase{"length_of_no_frame", kReadRequest, joined(rawHeader(kTransaction, 0, 0, 1), kReadPdu), "malformed",
                 true, 7, 0},
        MbapCase{"length_beyond_any_frame", kReadRequest, joined(rawHeader(kTransaction, 0, 255, 1), kReadPdu),
                 "malformed", true, 7, 0},
        // A stray frame with a length no frame has leaves the stream's frame
        // boundaries unknown: nothing after it can be taken for the answer.
        MbapCase{"stray_frame_of_no_possible_length", kReadRequest,
                 joined(rawHeader(kTransaction + 1, 0, 0, 1), kGoodAnswer), "malformed", true, 7, 0},
        MbapCase{"write_echoed", kWriteRequest, answer(kTransaction, 1, {0x06, 0x00, 0x02, 0x00, 0x64}), "ok", true, 12,
                 0},
        MbapCase{"write_echo_with_another_value", kWriteRequest,
                 answer(kTransaction, 1, {0x06, 0x00, 0x02, 0x00, 0x65}), "malformed", true, 12, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MbapAnswerJudge, ValuesComeOnlyFromTheAnswerToItsOwnTransaction)
{
    const Bytes lateOther = answer(kTransaction - 1, 1, {0x03, 0x0A, 0, 0, 0, 0, 0, 0x01, 0x00, 0x01, 0x00, 0x01});
    const Bytes stream = joined(lateOther, kGoodAnswer);
    MbapAnswerJudge judge(kReadRequest, kTransaction);
    judge.take(stream.data(), static_cast<std::uint32_t>(stream.size()));
    ASSERT_EQ(verdictText(judge.verdict()), "ok");
    const SensorValues values = judge.answer().sensorValues();
    ASSERT_TRUE(values.objectTemperature.has_value());
    EXPECT_EQ(*values.objectTemperature, 2534); // hundredths of a degree
    EXPECT_EQ(*values.ambientTemperature, -100);
}

TEST(MbapFrame, RequestOfAnRtuRequest)
{
    // Address 1 becomes the unit id, the CRC goes; the length counts the
    // unit id and the five bytes of the PDU.
    EXPECT_EQ(mbapFromRtu(kReadRequest, 0x0102),
              (Bytes{0x01, 0x02, 0x00, 0x00, 0x00, 0x06, 0x01, 0x03, 0x00, 0x00, 0x00, 0x05}));
    EXPECT_EQ(rtuFromPdu(1, Bytes{0x03, 0x00, 0x00, 0x00, 0x05}), kReadRequest);
}

} // namespace

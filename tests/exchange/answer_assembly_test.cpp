#include "exchange/answer_assembly.h"
#include "exchange/request.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

const Bytes kReadRequest = readRegistersRequest(1, 0, 5);
const Bytes kReadAnswer = {0x01, 0x03, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x5F, 0x09, 0xE6, 0xFF, 0x9C, 0x13, 0x49};
const Bytes kWriteRequest = writeRegisterRequest(1, 2, 100);

Bytes withCrc(Bytes bytes)
{
    return sealedFrame(std::move(bytes));
}

Bytes joined(Bytes first, const Bytes& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

struct JudgedCase {
    const char* name;
    Bytes request;
    Bytes answer; // fed whole; bytes after the answer's end are left
    std::string verdict;
    std::size_t taken;
};

class AnswerJudged : public testing::TestWithParam<JudgedCase> {};

// Whole answers, then the same bytes one at a time: the verdict comes with
// the byte that decides it, and no byte after that is taken.
TEST_P(AnswerJudged, AtTheByteThatDecidesIt)
{
    const JudgedCase& c = GetParam();
    AnswerAssembly whole(expectationFor(c.request));
    EXPECT_EQ(whole.take(c.answer.data(), static_cast<std::uint32_t>(c.answer.size())), c.taken);
    ASSERT_TRUE(whole.complete());
    EXPECT_EQ(verdictText(whole.verdict()), c.verdict);

    AnswerAssembly byteByByte(expectationFor(c.request));
    for (std::size_t i = 0; i < c.answer.size(); ++i) {
        EXPECT_EQ(byteByByte.complete(), i >= c.taken) << "after " << i << " bytes";
        EXPECT_EQ(byteByByte.take(&c.answer[i], 1), i < c.taken ? 1u : 0u);
    }
    EXPECT_EQ(verdictText(byteByByte.verdict()), c.verdict);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, AnswerJudged,
    testing::Values(
        JudgedCase{"read_of_registers_0_to_4", kReadRequest, kReadAnswer, "ok", 15},
        JudgedCase{"read_then_a_stray_byte_left_over", kReadRequest, joined(kReadAnswer, {0xFF}), "ok", 15},
        JudgedCase{"write_echoed", kWriteRequest, kWriteRequest, "ok", 8},
        JudgedCase{"write_echo_with_another_value", kWriteRequest, writeRegisterRequest(1, 2, 101), "malformed", 8},
        JudgedCase{"read_with_a_corrupted_crc", kReadRequest,
                   joined(Bytes(kReadAnswer.begin(), kReadAnswer.end() - 1), {0x48}), "crc-error", 15},
        JudgedCase{"read_with_a_corrupted_value", kReadRequest,
                   joined(joined(Bytes(kReadAnswer.begin(), kReadAnswer.begin() + 9), {0x08}),
                          Bytes(kReadAnswer.begin() + 10, kReadAnswer.end())),
                   "crc-error", 15},
        JudgedCase{"exception_illegal_data_address", kReadRequest, withCrc({0x01, 0x83, 0x02}),
                   "exception 2 (illegal data address)", 5},
        JudgedCase{"exception_to_a_write", kWriteRequest, withCrc({0x01, 0x86, 0x04}), "exception 4 (device failure)",
                   5},
        JudgedCase{"exception_with_an_unnamed_code", kReadRequest, withCrc({0x01, 0x83, 0x30}),
                   "exception 48 (unknown)", 5},
        JudgedCase{"answer_from_address_2", kReadRequest,
                   withCrc({0x02, 0x03, 0x0A, 0, 0, 0, 0, 0, 0x5F, 0x09, 0xE6, 0xFF, 0x9C}), "reply from address 2",
                   15},
        JudgedCase{"corrupted_answer_from_another_address_is_a_crc_error",
                   kReadRequest,
                   {0x02, 0x83, 0x02, 0x00, 0x00},
                   "crc-error",
                   5},
        JudgedCase{"stray_byte_ahead_puts_the_address_where_the_function_belongs", kReadRequest,
                   joined({0xFF}, kReadAnswer), "malformed", 2},
        JudgedCase{"write_answer_to_a_read", kReadRequest, kWriteRequest, "malformed", 2},
        JudgedCase{"exception_to_another_function", kReadRequest, withCrc({0x01, 0x84, 0x02}), "malformed", 2},
        // A byte count other than the one asked ends the answer at once: no
        // waiting for bytes that cannot make it right.
        JudgedCase{"read_answer_with_fewer_registers_than_asked", kReadRequest, withCrc({0x01, 0x03, 0x02, 0x00, 0x5F}),
                   "malformed", 3},
        JudgedCase{"read_answer_claiming_two_bytes_more_than_asked", kReadRequest,
                   withCrc({0x01, 0x03, 0x0C, 0, 0, 0, 0, 0, 0x5F, 0x09, 0xE6, 0xFF, 0x9C, 0, 0}), "malformed", 3},
        JudgedCase{"read_answer_claiming_255_bytes", kReadRequest, {0x01, 0x03, 0xFF, 0x00}, "malformed", 3},
        JudgedCase{"data_to_a_read_of_no_registers", readRegistersRequest(1, 0, 0), withCrc({0x01, 0x03, 0x00}),
                   "malformed", 2},
        JudgedCase{"refusal_of_a_read_of_126_registers", readRegistersRequest(1, 0, 126),
                   withCrc({0x01, 0x83, 0x03}), "exception 3 (illegal data value)", 5},
        JudgedCase{"unusual_function_of_known_layout", withCrc({0x01, 0x04, 0x00, 0x00, 0x00, 0x01}),
                   withCrc({0x01, 0x04, 0x02, 0x12, 0x34}), "ok", 7},
        JudgedCase{"coils_are_counted_in_bytes", withCrc({0x01, 0x01, 0x00, 0x00, 0x00, 0x09}),
                   withCrc({0x01, 0x01, 0x02, 0xFF, 0x01}), "ok", 7},
        JudgedCase{"multiple_write_echoes_its_first_six_bytes",
                   withCrc({0x01, 0x10, 0x00, 0x02, 0x00, 0x01, 0x02, 0x00, 0x64}),
                   withCrc({0x01, 0x10, 0x00, 0x02, 0x00, 0x01}), "ok", 8}),
    [](const auto& info) { return std::string(info.param.name); });

struct DeadlineCase {
    const char* name;
    Bytes request;
    Bytes received;
    std::string verdict;
};

class AnswerAtTheDeadline : public testing::TestWithParam<DeadlineCase> {};

TEST_P(AnswerAtTheDeadline, SaysWhyItIsNotComplete)
{
    const DeadlineCase& c = GetParam();
    AnswerAssembly assembly(expectationFor(c.request));
    assembly.take(c.received.data(), static_cast<std::uint32_t>(c.received.size()));
    EXPECT_FALSE(assembly.complete());
    EXPECT_EQ(verdictText(assembly.verdict()), c.verdict);
}

INSTANTIATE_TEST_SUITE_P(
    Timeouts, AnswerAtTheDeadline,
    testing::Values(
        DeadlineCase{"nothing", kReadRequest, {}, "timeout: no reply"},
        DeadlineCase{
            "address_only_counts_against_the_asked_length", kReadRequest, {0x01}, "timeout: partial (1 of 15 bytes)"},
        DeadlineCase{"seven_bytes_of_a_read", kReadRequest, Bytes(kReadAnswer.begin(), kReadAnswer.begin() + 7),
                     "timeout: partial (7 of 15 bytes)"},
        DeadlineCase{"byte_count_as_asked", readRegistersRequest(1, 0, 1), {0x01, 0x03, 0x02, 0x00},
                     "timeout: partial (4 of 7 bytes)"},
        DeadlineCase{"read_of_no_registers_is_refused_in_5_bytes", readRegistersRequest(1, 0, 0), {0x01, 0x83},
                     "timeout: partial (2 of 5 bytes)"},
        DeadlineCase{"read_of_126_registers_is_refused_in_5_bytes", readRegistersRequest(1, 0, 126), {0x01},
                     "timeout: partial (1 of 5 bytes)"},
        DeadlineCase{"part_of_an_exception", kReadRequest, {0x01, 0x83, 0x02}, "timeout: partial (3 of 5 bytes)"},
        DeadlineCase{
            "unknown_length_too_short_to_judge", withCrc({0x01, 0x11}), {0x01, 0x11}, "timeout: partial (2 bytes)"},
        DeadlineCase{"unknown_length_judged_as_a_frame", withCrc({0x01, 0x11}), withCrc({0x01, 0x11, 0x02, 0x05, 0xFF}),
                     "ok"},
        DeadlineCase{"unknown_length_with_a_bad_crc",
                     withCrc({0x01, 0x11}),
                     {0x01, 0x11, 0x02, 0x05, 0xFF, 0x00, 0x00},
                     "crc-error"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AnswerAssemblyValues, AreTheRegistersReadInOrder)
{
    AnswerAssembly assembly(expectationFor(kReadRequest));
    assembly.take(kReadAnswer.data(), static_cast<std::uint32_t>(kReadAnswer.size()));
    ASSERT_EQ(assembly.verdict().kind, Verdict::Kind::Ok);
    const std::vector<std::uint16_t> values{assembly.readValue(0), assembly.readValue(1), assembly.readValue(2),
                                            assembly.readValue(3), assembly.readValue(4)};
    EXPECT_EQ(values, (std::vector<std::uint16_t>{0, 0, 95, 2534, 0xFF9C}));
}

struct ValuesCase {
    const char* name;
    Bytes request;
    Bytes answer;
    std::optional<std::uint16_t> objectTemperature;
    std::optional<std::int16_t> ambientTemperature;
    std::optional<std::int16_t> emissivity;
};

class SensorValuesOfAnAnswer : public testing::TestWithParam<ValuesCase> {};

// Values come only from a good answer, and only those its read held.
TEST_P(SensorValuesOfAnAnswer, AreThoseOfAGoodReadOnly)
{
    const ValuesCase& c = GetParam();
    AnswerAssembly assembly(expectationFor(c.request));
    assembly.take(c.answer.data(), static_cast<std::uint32_t>(c.answer.size()));
    const SensorValues values = assembly.sensorValues();
    EXPECT_EQ(values.objectTemperature, c.objectTemperature);
    EXPECT_EQ(values.ambientTemperature, c.ambientTemperature);
    EXPECT_EQ(values.emissivity, c.emissivity);
}

INSTANTIATE_TEST_SUITE_P(
    Reads, SensorValuesOfAnAnswer,
    testing::Values(
        ValuesCase{"registers_0_to_4", kReadRequest, kReadAnswer, 2534, -100, 95},
        ValuesCase{"registers_3_and_4", readRegistersRequest(1, 3, 2), withCrc({0x01, 0x03, 0x04, 0x09, 0xE6, 0xFF, 0x9C}),
                   2534, -100, std::nullopt},
        ValuesCase{"register_2_alone", readRegistersRequest(1, 2, 1), withCrc({0x01, 0x03, 0x02, 0x00, 0x5F}),
                   std::nullopt, std::nullopt, 95},
        ValuesCase{"registers_5_on", readRegistersRequest(1, 5, 2), withCrc({0x01, 0x03, 0x04, 0, 1, 0, 2}),
                   std::nullopt, std::nullopt, std::nullopt},
        ValuesCase{"crc_error", kReadRequest, joined(Bytes(kReadAnswer.begin(), kReadAnswer.end() - 1), {0x48}),
                   std::nullopt, std::nullopt, std::nullopt},
        ValuesCase{"answer_from_address_2", kReadRequest,
                   withCrc({0x02, 0x03, 0x0A, 0, 0, 0, 0, 0, 0x5F, 0x09, 0xE6, 0xFF, 0x9C}), std::nullopt, std::nullopt,
                   std::nullopt},
        ValuesCase{"not_yet_complete", kReadRequest, Bytes(kReadAnswer.begin(), kReadAnswer.end() - 1), std::nullopt,
                   std::nullopt, std::nullopt},
        ValuesCase{"input_registers_are_not_the_sensor_s", withCrc({0x01, 0x04, 0x00, 0x00, 0x00, 0x05}),
                   withCrc({0x01, 0x04, 0x0A, 0, 0, 0, 0, 0, 0x5F, 0x09, 0xE6, 0xFF, 0x9C}), std::nullopt,
                   std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RequestFrames, CarryTheirCrcLowByteFirst)
{
    EXPECT_EQ(kReadRequest, (Bytes{0x01, 0x03, 0x00, 0x00, 0x00, 0x05, 0x85, 0xC9}));
    EXPECT_EQ(kWriteRequest, (Bytes{0x01, 0x06, 0x00, 0x02, 0x00, 0x64, 0x29, 0xE1}));
}

} // namespace

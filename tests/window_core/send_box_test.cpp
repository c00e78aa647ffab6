/*
 * Checks the pure functions behind a send box for Modbus RTU requests: number to hex text, request
 * text with its checksum, text to wire bytes, and the positions of three displayed values in a
 * read answer. Most suites run a table of named cases through one comparison, so a new case needs
 * only a row with a unique name. The index lookup is checked twice, against a formula over a small
 * grid and against literal rows for extreme arguments. No state passes between tests, so they can
 * run in any order.
 */
#include "app/core/display_state.h"
#include "app/core/send_box.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <tuple>

namespace {

struct HexCase {
    const char* name;
    std::int32_t value;
    // A minimum width, not a limit: 5 with 2 gives "05", while 256 with 2 keeps all three digits
    // as "100".
    int minDigits;
    const char* text;
};

class HexNumber : public testing::TestWithParam<HexCase> {};

TEST_P(HexNumber, IsUpperCaseUnsignedPaddedNeverCut)
{
    EXPECT_EQ(hexNumberText(GetParam().value, GetParam().minDigits), GetParam().text);
}

// Negative input is shown as its 32-bit two's complement pattern, so -1 fills eight digits
// although only two were asked for.
INSTANTIATE_TEST_SUITE_P(
    HexText, HexNumber,
    testing::Values(HexCase{"address_5", 5, 2, "05"}, HexCase{"field_5", 5, 4, "0005"},
                    HexCase{"address_0", 0, 2, "00"}, HexCase{"field_0", 0, 4, "0000"},
                    HexCase{"address_255", 255, 2, "FF"}, HexCase{"address_256_keeps_digits", 256, 2, "100"},
                    HexCase{"field_65535", 65535, 4, "FFFF"}, HexCase{"field_70000_keeps_digits", 70000, 4, "11170"},
                    HexCase{"minus_one_as_twos_complement", -1, 2, "FFFFFFFF"},
                    HexCase{"int_min", std::numeric_limits<std::int32_t>::min(), 4, "80000000"},
                    HexCase{"upper_case_digits", 0xABCD, 4, "ABCD"}),
    [](const auto& info) { return std::string(info.param.name); });

// Low byte of register `reg` when registers are read from `start` on, or 0.
std::uint8_t expectedIndex(int reg, int start, int count)
{
    // The last register read is start + count - 1, so a count of 0 covers nothing. The sum is
    // plain int arithmetic and would overflow near the integer limits, so such arguments belong in
    // the literal table, not here.
    const bool covered = start >= 0 && start <= 4 && start <= reg && reg <= start + count - 1;
    // An answer carries address, function and byte count at 0 to 2, then two bytes per register,
    // high byte first. The first register's low byte is therefore at 4: reading from 1, register 3
    // is at 4 + 2 * 2 = 8.
    return covered ? static_cast<std::uint8_t>(4 + 2 * (reg - start)) : 0;
}

class DisplayIndexGrid : public testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(DisplayIndexGrid, FollowsRegisterLayoutOfTheAnswer)
{
    const auto [start, count] = GetParam();
    const DisplayIndices indices = displayIndicesFor(start, count);
    EXPECT_EQ(indices.emissivity, expectedIndex(2, start, count));
    EXPECT_EQ(indices.to, expectedIndex(3, start, count));
    EXPECT_EQ(indices.ta, expectedIndex(4, start, count));
}

// Range leaves out its end value, so this runs starts -1 to 5 with counts 0 to 5, 42 cases that
// include a start just outside each end of the accepted 0 to 4.
INSTANTIATE_TEST_SUITE_P(StartByCount, DisplayIndexGrid, testing::Combine(testing::Range(-1, 6), testing::Range(0, 6)),
                         [](const auto& info) {
                             const int start = std::get<0>(info.param);
                             // Test names may hold only letters, digits and underscores, so the
                             // minus sign is spelled out: -1 becomes "start_minus1".
                             return (start < 0 ? "start_minus" + std::to_string(-start)
                                               : "start_" + std::to_string(start)) +
                                    "_count_" + std::to_string(std::get<1>(info.param));
                         });

// Expected positions are written out by hand, independent of the formula above. Start 1 with count
// 3 reads registers 1 to 3, giving 6 and 8 for registers 2 and 3, and 0 for register 4, which was
// not read.
struct IndexCase {
    const char* name;
    std::int32_t start;
    std::int32_t count;
    std::uint8_t emissivity;
    std::uint8_t to;
    std::uint8_t ta;
};

class DisplayIndexRow : public testing::TestWithParam<IndexCase> {};

TEST_P(DisplayIndexRow, MatchesTable)
{
    const DisplayIndices indices = displayIndicesFor(GetParam().start, GetParam().count);
    EXPECT_EQ(indices.emissivity, GetParam().emissivity);
    EXPECT_EQ(indices.to, GetParam().to);
    EXPECT_EQ(indices.ta, GetParam().ta);
}

constexpr std::int32_t kIntMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kIntMin = std::numeric_limits<std::int32_t>::min();

INSTANTIATE_TEST_SUITE_P(
    Literal, DisplayIndexRow,
    testing::Values(IndexCase{"start_0_count_5_all_three", 0, 5, 8, 10, 12},
                    IndexCase{"start_0_count_4_no_ta", 0, 4, 8, 10, 0},
                    IndexCase{"start_1_count_3", 1, 3, 6, 8, 0}, IndexCase{"start_2_count_3", 2, 3, 4, 6, 8},
                    IndexCase{"start_3_count_2", 3, 2, 0, 4, 6}, IndexCase{"start_4_count_1", 4, 1, 0, 0, 4},
                    IndexCase{"start_0_count_0_default_read", 0, 0, 0, 0, 0},
                    IndexCase{"negative_count", 0, -1, 0, 0, 0}, IndexCase{"int_min_count", 2, kIntMin, 0, 0, 0},
                    IndexCase{"int_max_count_no_overflow", 4, kIntMax, 0, 0, 4},
                    IndexCase{"start_5", 5, 10, 0, 0, 0}, IndexCase{"negative_start", -2, 10, 0, 0, 0},
                    IndexCase{"int_min_start", kIntMin, kIntMax, 0, 0, 0},
                    IndexCase{"int_max_start", kIntMax, kIntMax, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

struct EchoCase {
    const char* name;
    const char* address;
    // The blank after the function code is part of the entry. The expected text has a single blank
    // there, so the joining must not add another.
    const char* function;
    const char* field1;
    const char* field2;
    // Passed in ready-made, so this suite checks only layout: 0xC985 must appear as "85 C9", and
    // 0x0A0B as "0B 0A" with its leading zeros kept.
    std::uint16_t crc;
    const char* text;
};

class SendBoxEcho : public testing::TestWithParam<EchoCase> {};

TEST_P(SendBoxEcho, PutsCrcLowByteFirst)
{
    const EchoCase& c = GetParam();
    EXPECT_EQ(sendBoxText(c.address, c.function, c.field1, c.field2, c.crc), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    sendBoxText, SendBoxEcho,
    testing::Values(EchoCase{"read_address_1_start_0_count_5", "01", "03 ", "0000", "0005", 0xC985,
                             "01 03 0000 0005 85 C9"},
                    EchoCase{"write_address_1_register_2_value_100", "01", "06 ", "0002", "0064", 0xE129,
                             "01 06 0002 0064 29 E1"},
                    EchoCase{"write_of_the_defaults", "00", "06 ", "0000", "0000", 0x1B88, "00 06 0000 0000 88 1B"},
                    EchoCase{"long_fields_kept", "100", "03 ", "FFFFFFFF", "11170", 0x0A0B,
                             "100 03 FFFFFFFF 11170 0B 0A"}),
    [](const auto& info) { return std::string(info.param.name); });

// The frame the send box's text stands for, as the link writes it.
struct FrameCase {
    const char* name;
    std::string text;
    std::vector<std::uint8_t> wire;
};

class SendBoxFrame : public testing::TestWithParam<FrameCase> {};

TEST_P(SendBoxFrame, IsTheTextsBytesSealedWithTheirCrc)
{
    EXPECT_EQ(sendBoxFrame(GetParam().text), GetParam().wire);
}

const std::vector<std::uint8_t> kReadRequest{0x01, 0x03, 0x00, 0x00, 0x00, 0x05, 0x85, 0xC9};

// Digits pair up from the left, and a separator closes a pair early, so a lone digit becomes a
// byte of its own: "01 3 A0B" gives 01 03 A0 0B. Characters that are not hex digits add no byte.
// Text without any digit still yields the two checksum bytes, FF FF, the CRC's start value.
// Overlong entries are paired straight across field borders, as the last row shows.
INSTANTIATE_TEST_SUITE_P(
    Texts, SendBoxFrame,
    testing::Values(FrameCase{"read_request", "010300000005", kReadRequest},
                    FrameCase{"write_request", "010600020064", {0x01, 0x06, 0x00, 0x02, 0x00, 0x64, 0x29, 0xE1}},
                    FrameCase{"pairs_between_blanks", "01 03 00 00 00 05", kReadRequest},
                    FrameCase{"pairs_between_commas", "01,03,00,00,00,05", kReadRequest},
                    FrameCase{"pairs_between_hyphens", "01-03-00-00-00-05", kReadRequest},
                    FrameCase{"lower_case_digits", "01060002006a", {0x01, 0x06, 0x00, 0x02, 0x00, 0x6A, 0xA8, 0x25}},
                    FrameCase{"mixed_case_digits", "aBcDeF", {0xAB, 0xCD, 0xEF, 0x15, 0x3C}},
                    FrameCase{"empty_text", "", {0xFF, 0xFF}},
                    FrameCase{"no_hex_digit", "xyz, -G", {0xFF, 0xFF}},
                    FrameCase{"odd_digit_count", "123", {0x12, 0x03, 0x4D, 0x11}},
                    FrameCase{"lone_digits_between_separators", "01 3 A0B", {0x01, 0x03, 0xA0, 0x0B, 0xC8, 0x1F}},
                    FrameCase{"trailing_separators", "0103 ,- ", {0x01, 0x03, 0x40, 0x21}},
                    FrameCase{"leading_separators", "  0103", {0x01, 0x03, 0x40, 0x21}},
                    FrameCase{"blank_inside_a_pair", "0 1", {0x00, 0x01, 0xC0, 0x70}},
                    FrameCase{"entries_too_long_for_their_fields", "10006FFFFFFFF11170",
                              {0x10, 0x00, 0x6F, 0xFF, 0xFF, 0xFF, 0xF1, 0x11, 0x70, 0x34, 0x7E}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SendBoxFrameLength, AsLongAsTheBufferHoldsIsWholeAndOneByteMoreIsRefused)
{
    // Two digits make one byte and the checksum takes two more, so this text fills the buffer
    // exactly.
    const std::vector<std::uint8_t> whole = sendBoxFrame(std::string(2 * (kFrameBufferSize - 2), '7'));
    // Has to be an ASSERT: the next check steps back two from the end, which is invalid on a
    // shorter vector.
    ASSERT_EQ(whole.size(), kFrameBufferSize);
    EXPECT_EQ(std::vector<std::uint8_t>(whole.begin(), whole.end() - 2),
              std::vector<std::uint8_t>(kFrameBufferSize - 2, 0x77));

    // One more pair of digits makes the frame kFrameBufferSize + 1 bytes long, which must throw
    // instead of being cut short.
    EXPECT_THROW(sendBoxFrame(std::string(2 * (kFrameBufferSize - 1), '7')), std::length_error);
}

} // namespace

/*
 * Checks the hex reading from single characters up to whole texts. A character gives its digit
 * value, -1 if it is no hex digit, or -2 if it is a space; a pair is built from two such values,
 * and hexTextToBytes fills a caller's buffer up to a given capacity. The space's own code carries
 * through the pair arithmetic, which explains the odd negative results expected here.
 */
#include "modbus/hex_digits.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

namespace {

struct DigitCase {
    const char* name;
    char c;
    int value;
};

class HexDigit : public testing::TestWithParam<DigitCase> {};

TEST_P(HexDigit, Value)
{
    EXPECT_EQ(hexDigitValue(GetParam().c), GetParam().value);
}

// Where char is signed, '\xB0' and '\xFF' are negative, so they check that bytes above 0x7F still
// give -1.
INSTANTIATE_TEST_SUITE_P(
    Characters, HexDigit,
    testing::Values(DigitCase{"zero", '0', 0}, DigitCase{"nine", '9', 9},
                    DigitCase{"lower_a", 'a', 10}, DigitCase{"upper_A", 'A', 10},
                    DigitCase{"lower_f", 'f', 15}, DigitCase{"upper_F", 'F', 15},
                    DigitCase{"lower_g", 'g', -1}, DigitCase{"upper_G", 'G', -1},
                    DigitCase{"space", ' ', -2}, DigitCase{"nul", '\0', -1},
                    DigitCase{"tab", '\t', -1}, DigitCase{"line_feed", '\n', -1},
                    DigitCase{"punctuation", ',', -1}, DigitCase{"high_byte", '\xB0', -1},
                    DigitCase{"byte_ff", '\xFF', -1}),
    [](const auto& info) { return std::string(info.param.name); });

struct PairCase {
    const char* name;
    std::string text;
    int value;
};

class HexPair : public testing::TestWithParam<PairCase> {};

TEST_P(HexPair, Value)
{
    EXPECT_EQ(hexPairValue(GetParam().text), GetParam().value);
}

// With two characters the result is first * 16 + second, a space counting as -2: " 5" gives -32 +
// 5 = -27, "5 " gives 80 - 2 = 78. A bad character is not summed in: "G0" gives -1, not -16.
INSTANTIATE_TEST_SUITE_P(
    Texts, HexPair,
    testing::Values(PairCase{"zero_a", "0A", 10}, PairCase{"a_zero", "a0", 160},
                    PairCase{"FF", "FF", 255}, PairCase{"ff", "ff", 255},
                    PairCase{"single_digit", "7", 7}, PairCase{"digit_then_G", "0G", -1},
                    PairCase{"G_then_digit", "G0", -1}, PairCase{"empty", "", -1},
                    PairCase{"three_digits", "123", -1}, PairCase{"lone_space", " ", -2},
                    PairCase{"lone_letter", "x", -1}, PairCase{"space_then_5", " 5", -27},
                    PairCase{"five_then_space", "5 ", 78}, PairCase{"two_spaces", "  ", -34}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
TEST(hexTextToBytes, NeverWritesBeyondTheCapacity)
{
    std::array<std::uint8_t, 4> bytes;
    // The capacity passed below is 3, so the fourth element is a guard that must keep 0xEE.
    bytes.fill(0xEE);

    EXPECT_EQ(hexTextToBytes("0A 0B 0C", bytes.data(), 3), 3);
    EXPECT_EQ(bytes, (std::array<std::uint8_t, 4>{0x0A, 0x0B, 0x0C, 0xEE}));

    // Four pairs do not fit in 3 bytes. Only the guard is checked afterwards, so what the first
    // three elements hold after a failure is left open.
    EXPECT_EQ(hexTextToBytes("01020304", bytes.data(), 3), -1);
    EXPECT_EQ(bytes[3], 0xEE);
}


#include "entry/number_rule.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace {

struct ValidEntry {
    const char* name;
    std::string_view text;
    std::int32_t value;
};

class ValidEntryText : public testing::TestWithParam<ValidEntry> {};

TEST_P(ValidEntryText, ReadsAsItsValue)
{
    EXPECT_EQ(parseEntryInteger(GetParam().text), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(
    NumberRule, ValidEntryText,
    testing::Values(ValidEntry{"plain_decimal", "7", 7}, ValidEntry{"zero", "0", 0},
                    ValidEntry{"leading_zeros", "000000000000012", 12},
                    ValidEntry{"blank_before", " 7", 7}, ValidEntry{"blanks_before_sign", "   -7", -7},
                    ValidEntry{"plus_sign", "+7", 7}, ValidEntry{"minus_sign", "-7", -7},
                    ValidEntry{"dollar_hex", "$1F", 31}, ValidEntry{"zero_x_hex", "0x1F", 31},
                    ValidEntry{"zero_upper_x_hex", "0X1f", 31}, ValidEntry{"x_hex_lower_digits", "x1f", 31},
                    ValidEntry{"upper_x_hex", "X1F", 31}, ValidEntry{"sign_before_dollar", "-$10", -16},
                    ValidEntry{"sign_before_zero_x", "+0x10", 16},
                    ValidEntry{"int_max", "2147483647", std::numeric_limits<std::int32_t>::max()},
                    ValidEntry{"int_min", "-2147483648", std::numeric_limits<std::int32_t>::min()},
                    ValidEntry{"hex_int_max", "$7FFFFFFF", std::numeric_limits<std::int32_t>::max()},
                    ValidEntry{"hex_int_min", "-$80000000", std::numeric_limits<std::int32_t>::min()},
                    ValidEntry{"hex_with_leading_zeros", "$000000000000FF", 255}),
    [](const auto& info) { return std::string(info.param.name); });

struct InvalidEntry {
    const char* name;
    std::string_view text;
};

class InvalidEntryText : public testing::TestWithParam<InvalidEntry> {};

TEST_P(InvalidEntryText, RaisesConversionErrorNamingTheWholeText)
{
    const std::string text(GetParam().text);
    try {
        parseEntryInteger(text);
        FAIL() << "no error for '" << text << "'";
    } catch (const ConversionError& error) {
        EXPECT_EQ(std::string(error.what()), "'" + text + "' is not a valid integer value");
    }
}

INSTANTIATE_TEST_SUITE_P(
    NumberRule, InvalidEntryText,
    testing::Values(InvalidEntry{"empty", ""}, InvalidEntry{"blanks_only", "   "},
                    InvalidEntry{"trailing_blank", "7 "}, InvalidEntry{"blank_after_sign", "- 7"},
                    InvalidEntry{"sign_alone", "-"}, InvalidEntry{"two_signs", "+-7"},
                    InvalidEntry{"tab_before", "\t7"}, InvalidEntry{"dollar_alone", "$"},
                    InvalidEntry{"zero_x_alone", "0x"}, InvalidEntry{"x_alone", "x"},
                    InvalidEntry{"sign_and_prefix_alone", "-$"}, InvalidEntry{"sign_after_prefix", "$-5"},
                    InvalidEntry{"letters", "abc"}, InvalidEntry{"hex_digits_without_prefix", "1F"},
                    InvalidEntry{"hex_digit_beyond_f", "$1G"}, InvalidEntry{"trailing_letter", "12a"},
                    InvalidEntry{"decimal_point", "1.5"}, InvalidEntry{"two_prefixes", "$0x1"},
                    InvalidEntry{"decimal_just_above_int_max", "2147483648"},
                    InvalidEntry{"decimal_just_below_int_min", "-2147483649"},
                    InvalidEntry{"hex_just_above_int_max", "$80000000"},
                    InvalidEntry{"hex_all_ones", "0xFFFFFFFF"},
                    InvalidEntry{"hex_just_below_int_min", "-$80000001"},
                    InvalidEntry{"far_too_many_digits", "99999999999999999999999999"},
                    InvalidEntry{"byte_above_ascii", "1\xB2"}),
    [](const auto& info) { return std::string(info.param.name); });

// what() is a C string, so the message of such a text stops at its NUL.
TEST(NumberRule, RejectsNulInsideTheText)
{
    EXPECT_THROW(parseEntryInteger(std::string_view("1\0" "2", 3)), ConversionError);
    EXPECT_THROW(parseEntryInteger(std::string_view("12\0", 3)), ConversionError);
}

TEST(NumberRule, ReadsOnlyWithinTheView)
{
    const std::string buffer = "12x";
    EXPECT_EQ(parseEntryInteger(std::string_view(buffer).substr(0, 2)), 12);
    const std::string hex = "0x1F";
    EXPECT_EQ(parseEntryInteger(std::string_view(hex).substr(0, 1)), 0);
    const std::string trailing = "7 ";
    EXPECT_EQ(parseEntryInteger(std::string_view(trailing).substr(0, 1)), 7);
}

TEST(NumberRule, MessageCarriesOnlyTheViewedText)
{
    const std::string buffer = "-5";
    try {
        parseEntryInteger(std::string_view(buffer).substr(0, 1));
        FAIL() << "a lone sign passed";
    } catch (const ConversionError& error) {
        EXPECT_STREQ(error.what(), "'-' is not a valid integer value");
    }
}

} // namespace

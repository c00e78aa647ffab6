#include "exchange/sensor_registers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

struct FormatCase {
    const char* name;
    std::int32_t hundredths;
    const char* separator;
    const char* text;
};

class Hundredths : public testing::TestWithParam<FormatCase> {};

TEST_P(Hundredths, ShowsTwoDecimalsWithTheSeparator)
{
    EXPECT_EQ(formatHundredths(GetParam().hundredths, GetParam().separator), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Format, Hundredths,
    testing::Values(FormatCase{"zero", 0, ".", "0.00"}, FormatCase{"five_hundredths", 5, ".", "0.05"},
                    FormatCase{"ten_hundredths", 10, ".", "0.10"}, FormatCase{"to_example", 2534, ".", "25.34"},
                    FormatCase{"whole_degree", 100, ".", "1.00"},
                    FormatCase{"minus_one_hundredth", -1, ".", "-0.01"},
                    FormatCase{"ta_minus_one_degree", -100, ".", "-1.00"},
                    FormatCase{"ta_lowest", -32768, ".", "-327.68"}, FormatCase{"ta_highest", 32767, ".", "327.67"},
                    FormatCase{"to_highest_no_grouping", 65535, ".", "655.35"},
                    FormatCase{"thousands_no_grouping", 123456789, ".", "1234567.89"},
                    FormatCase{"int_min", std::numeric_limits<std::int32_t>::min(), ".", "-21474836.48"},
                    FormatCase{"comma_to_example", 2534, ",", "25,34"},
                    FormatCase{"comma_negative", -1, ",", "-0,01"}, FormatCase{"comma_zero", 0, ",", "0,00"},
                    FormatCase{"comma_ta_lowest", -32768, ",", "-327,68"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

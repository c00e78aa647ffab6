#include "sim/speed_match.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct SpeedCase {
    const char* name;
    std::uint32_t lineSpeed;
    std::int32_t baud;
    bool matches;
};

class MatchSpeed : public testing::TestWithParam<SpeedCase> {};

TEST_P(MatchSpeed, WithinTwoPercent)
{
    EXPECT_EQ(speedMatches(GetParam().lineSpeed, GetParam().baud), GetParam().matches);
}

INSTANTIATE_TEST_SUITE_P(Speeds, MatchSpeed,
                         testing::Values(SpeedCase{"same_speed", 9600, 9600, true},
                                         SpeedCase{"2_percent_fast", 9792, 9600, true},
                                         SpeedCase{"2_percent_slow", 9408, 9600, true},
                                         SpeedCase{"just_over_2_percent_fast", 9793, 9600, false},
                                         SpeedCase{"just_over_2_percent_slow", 9407, 9600, false},
                                         SpeedCase{"next_standard_speed_up", 19200, 9600, false},
                                         SpeedCase{"next_standard_speed_down", 4800, 9600, false},
                                         SpeedCase{"hung_up_at_0", 0, 9600, false},
                                         SpeedCase{"non_standard_near_4_mbit_per_s", 3'950'000, 4'000'000, true},
                                         SpeedCase{"far_above_at_4_mbit_per_s", 4'000'000, 1200, false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct FramingCase {
    const char* name;
    Framing line;
    Framing ours;
    bool parityVisible;
    bool matches;
};

class MatchFraming : public testing::TestWithParam<FramingCase> {};

TEST_P(MatchFraming, StopBitsAlwaysParityWhereItShows)
{
    EXPECT_EQ(framingMatches(GetParam().line, GetParam().ours, GetParam().parityVisible), GetParam().matches);
}

INSTANTIATE_TEST_SUITE_P(
    Framings, MatchFraming,
    testing::Values(FramingCase{"same_8n2", {}, {}, true, true},
                    FramingCase{"one_stop_bit_against_two", {SimParity::None, 1}, {}, false, false},
                    FramingCase{"two_stop_bits_against_one", {}, {SimParity::None, 1}, false, false},
                    FramingCase{"even_against_none_seen", {SimParity::Even, 1}, {SimParity::None, 1}, true, false},
                    FramingCase{"even_against_odd_seen", {SimParity::Even, 1}, {SimParity::Odd, 1}, true, false},
                    FramingCase{"parity_unseen_on_a_pty", {SimParity::None, 1}, {SimParity::Even, 1}, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BitsPerCharacter, StartDataParityAndStopBits)
{
    EXPECT_EQ(bitsPerCharacter({}), 11);
    EXPECT_EQ(bitsPerCharacter({SimParity::None, 1}), 10);
    EXPECT_EQ(bitsPerCharacter({SimParity::Even, 1}), 11);
    EXPECT_EQ(bitsPerCharacter({SimParity::Odd, 2}), 12);
}

} // namespace

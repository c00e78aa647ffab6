#include "sim/control_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct SensorCommandCase {
    const char* name;
    const char* line;
    SensorState state;
    std::vector<std::uint8_t> addresses;
};

class SensorCommands : public testing::TestWithParam<SensorCommandCase> {};

TEST_P(SensorCommands, StateAndAddresses)
{
    std::string error;
    const auto command = parseControlCommand(GetParam().line, error);
    ASSERT_TRUE(command) << error;
    const auto* sensors = std::get_if<SensorCommand>(&*command);
    ASSERT_NE(sensors, nullptr);
    EXPECT_EQ(sensors->state, GetParam().state);
    EXPECT_EQ(sensors->addresses, GetParam().addresses);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, SensorCommands,
    testing::Values(SensorCommandCase{"silent", "silent 2", SensorState::Silent, {2}},
                    SensorCommandCase{"vanish", "vanish 1-3", SensorState::Gone, {1, 2, 3}},
                    SensorCommandCase{"answer", "answer 7,0x10", SensorState::Answering, {7, 16}},
                    SensorCommandCase{"keep", "keep 1", SensorState::Keeping, {1}},
                    SensorCommandCase{"blanks_around_the_words", " \tsilent   $1F \r", SensorState::Silent, {31}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PortCommands, VanishAndRestore)
{
    std::string error;
    const auto vanish = parseControlCommand("vanish-port", error);
    ASSERT_TRUE(vanish) << error;
    EXPECT_EQ(std::get<PortCommand>(*vanish), PortCommand::Vanish);
    const auto restore = parseControlCommand("restore-port\r", error);
    ASSERT_TRUE(restore) << error;
    EXPECT_EQ(std::get<PortCommand>(*restore), PortCommand::Restore);
}

struct RejectedCommandCase {
    const char* name;
    const char* line;
    const char* why; // in the message
};

class RejectedCommands : public testing::TestWithParam<RejectedCommandCase> {};

TEST_P(RejectedCommands, SayWhy)
{
    std::string error;
    EXPECT_FALSE(parseControlCommand(GetParam().line, error));
    EXPECT_NE(error.find(GetParam().why), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, RejectedCommands,
    testing::Values(RejectedCommandCase{"blank", "  ", "empty command"},
                    RejectedCommandCase{"unknown_word", "mute 2", "unknown command 'mute'"},
                    RejectedCommandCase{"upper_case", "SILENT 2", "unknown command 'SILENT'"},
                    RejectedCommandCase{"sensor_command_without_addresses", "silent", "silent takes one list"},
                    RejectedCommandCase{"list_split_by_a_blank", "answer 1, 2", "answer takes one list"},
                    RejectedCommandCase{"broadcast_address", "vanish 0", "'0' is not a device address"},
                    RejectedCommandCase{"port_command_with_an_address", "vanish-port 2", "takes nothing after it"},
                    RejectedCommandCase{"restore_of_a_sensor_by_the_port_word", "restore-port 1",
                                        "takes nothing after it"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

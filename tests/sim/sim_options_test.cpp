#include "sim/sim_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

SimOptions parsed(const std::vector<std::string>& arguments)
{
    SimOptions options;
    std::string error;
    EXPECT_TRUE(parseSimOptions(arguments, options, error)) << error;
    return options;
}

TEST(SimOptions, Defaults)
{
    const SimOptions options = parsed({});
    EXPECT_EQ(options.addresses, std::vector<std::uint8_t>{1});
    EXPECT_EQ(options.baud, 9600);
    EXPECT_EQ(options.framing, (Framing{SimParity::None, 2}));
    EXPECT_EQ(options.device.emissivity, 95);
    EXPECT_EQ(options.device.objectTemperature, 3250);
    EXPECT_EQ(options.device.ambientTemperature, 2200);
    EXPECT_FALSE(options.device.fixed);
    EXPECT_EQ(options.floodBytes, 0u);
    EXPECT_TRUE(options.devicePath.empty());
    EXPECT_TRUE(options.linkPath.empty());
    EXPECT_TRUE(options.controlPath.empty());
    EXPECT_FALSE(options.help);
    EXPECT_FALSE(options.version);
}

TEST(SimOptions, ValuesEitherAfterEqualsOrAsTheNextArgument)
{
    const SimOptions options = parsed({"--address=17", "--baud", "19200", "--emissivity", "-100", "--to", "5.5",
                                       "--ta=-0.01", "--fixed", "/dev/ttyUSB0"});
    EXPECT_EQ(options.addresses, std::vector<std::uint8_t>{17});
    EXPECT_EQ(options.baud, 19200);
    EXPECT_EQ(options.device.emissivity, -100);
    EXPECT_EQ(options.device.objectTemperature, 550);
    EXPECT_EQ(options.device.ambientTemperature, -1);
    EXPECT_TRUE(options.device.fixed);
    EXPECT_EQ(options.devicePath, "/dev/ttyUSB0");
}

TEST(SimOptions, FramingAndTheSpeedByEitherName)
{
    const SimOptions options = parsed({"--speed", "19200", "--parity=even", "--stop-bits", "1"});
    EXPECT_EQ(options.baud, 19200);
    EXPECT_EQ(options.framing, (Framing{SimParity::Even, 1}));
    EXPECT_EQ(parsed({"--parity", "odd"}).framing.parity, SimParity::Odd);
}

TEST(SimOptions, NumbersInHexAsTheOtherProgramsTakeThem)
{
    EXPECT_EQ(parsed({"--baud", "0x4B00"}).baud, 19200);
    EXPECT_EQ(parsed({"--speed", "$2580"}).baud, 9600);
    EXPECT_EQ(parsed({"--emissivity", "-0x10"}).device.emissivity, -16);
    EXPECT_EQ(parsed({"--delay", "$FA"}).faults.delay, std::chrono::milliseconds(250));
}

TEST(SimOptions, SeveralSensorsAControlFifoAndALink)
{
    const SimOptions options = parsed({"--address", "7,1-2,0x10", "--control", "/tmp/sim-control", "--link=/tmp/sensors"});
    EXPECT_EQ(options.addresses, (std::vector<std::uint8_t>{7, 1, 2, 16}));
    EXPECT_EQ(options.controlPath, "/tmp/sim-control");
    EXPECT_EQ(options.linkPath, "/tmp/sensors");
}

TEST(SimOptions, FaultModes)
{
    const SimOptions options = parsed({"--delay", "250", "--split", "4:50", "--bad-crc", "3", "--silent", "--stray",
                                       "--other-address", "--flood", "100000", "--pace"});
    EXPECT_EQ(options.faults.delay, 250ms);
    EXPECT_EQ(options.faults.splitBytes, 4u);
    EXPECT_EQ(options.faults.splitGap, 50ms);
    EXPECT_EQ(options.faults.badCrcEvery, 3u);
    EXPECT_TRUE(options.faults.silent);
    EXPECT_TRUE(options.faults.stray);
    EXPECT_TRUE(options.faults.otherAddress);
    EXPECT_EQ(options.floodBytes, 100000u);
    EXPECT_TRUE(options.faults.pace);
}

TEST(SimOptions, ATapInChunks)
{
    EXPECT_FALSE(parsed({}).tap);
    const SimOptions options = parsed({"--tap", "--tap-chunk", "16"});
    EXPECT_TRUE(options.tap);
    EXPECT_EQ(options.tapChunk, 16ms);
    EXPECT_EQ(parsed({"--tap"}).tapChunk, 0ms);
}

TEST(SimOptions, ListensForEitherFraming)
{
    EXPECT_FALSE(parsed({}).listen.has_value());
    const SimOptions rtu = parsed({"--listen", "0"});
    ASSERT_TRUE(rtu.listen.has_value());
    EXPECT_EQ(rtu.listen->framing, SimListen::Framing::Rtu);
    EXPECT_EQ(rtu.listen->address, (ListenAddress{"127.0.0.1", 0}));
    const SimOptions modbusTcp = parsed({"--listen-tcp=[::1]:1502"});
    ASSERT_TRUE(modbusTcp.listen.has_value());
    EXPECT_EQ(modbusTcp.listen->framing, SimListen::Framing::ModbusTcp);
    EXPECT_EQ(modbusTcp.listen->address, (ListenAddress{"::1", 1502}));
}

TEST(SimOptions, AnEchoingLineAndDriverModes)
{
    const SimOptions plain = parsed({});
    EXPECT_FALSE(plain.echo);
    EXPECT_EQ(plain.echoCorruptEvery, 0u);
    EXPECT_FALSE(plain.driverModes.rs485);
    EXPECT_FALSE(plain.driverModes.lowLatency);
    const SimOptions options =
        parsed({"--echo", "--echo-corrupt", "3", "--rs485", "--rs485-delays", "2,5", "--low-latency"});
    EXPECT_TRUE(options.echo);
    EXPECT_EQ(options.echoCorruptEvery, 3u);
    EXPECT_TRUE(options.driverModes.rs485);
    EXPECT_EQ(options.driverModes.rs485DelayBefore, 2);
    EXPECT_EQ(options.driverModes.rs485DelayAfter, 5);
    EXPECT_TRUE(options.driverModes.lowLatency);
}

TEST(SimOptions, TemperaturesRoundToHundredths)
{
    EXPECT_EQ(parsed({"--to", "25.345"}).device.objectTemperature, 2535);
    EXPECT_EQ(parsed({"--to", "655.35"}).device.objectTemperature, 65535);
    EXPECT_EQ(parsed({"--to", "0"}).device.objectTemperature, 0);
    EXPECT_EQ(parsed({"--ta", "-327.68"}).device.ambientTemperature, -32768);
}

struct RejectedCase {
    const char* name;
    std::vector<std::string> arguments;
    const char* named; // what the message must name
};

class RejectedOptions : public testing::TestWithParam<RejectedCase> {};

TEST_P(RejectedOptions, SaysWhy)
{
    SimOptions options;
    std::string error;
    EXPECT_FALSE(parseSimOptions(GetParam().arguments, options, error));
    EXPECT_NE(error.find(GetParam().named), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, RejectedOptions,
    testing::Values(RejectedCase{"address_0_is_the_broadcast", {"--address", "0"}, "--address"},
                    RejectedCase{"address_248", {"--address", "248"}, "--address"},
                    RejectedCase{"address_list_with_a_gap", {"--address", "1,,2"}, "--address"},
                    RejectedCase{"address_given_twice", {"--address", "1-3,2"}, "--address: address 2 is given twice"},
                    RejectedCase{"control_without_a_path", {"--control="}, "--control"},
                    RejectedCase{"link_to_a_serial_device", {"--link", "/tmp/sensors", "/dev/ttyS0"}, "--link"},
                    RejectedCase{"baud_0", {"--baud", "0"}, "--baud"},
                    RejectedCase{"baud_with_letters", {"--baud", "9600x"}, "--baud"},
                    RejectedCase{"emissivity_beyond_16_bits", {"--emissivity", "32768"}, "--emissivity"},
                    RejectedCase{"to_above_655_35", {"--to", "655.36"}, "--to"},
                    RejectedCase{"to_below_0", {"--to", "-0.01"}, "--to"},
                    RejectedCase{"ta_above_327_67", {"--ta", "327.68"}, "--ta"},
                    RejectedCase{"temperature_not_a_number", {"--ta", "warm"}, "--ta"},
                    RejectedCase{"temperature_infinite", {"--to", "inf"}, "--to"},
                    RejectedCase{"split_without_gap", {"--split", "4"}, "--split"},
                    RejectedCase{"split_into_0_bytes", {"--split", "0:5"}, "--split"},
                    RejectedCase{"bad_crc_every_0", {"--bad-crc", "0"}, "--bad-crc"},
                    RejectedCase{"flood_of_0", {"--flood", "0"}, "--flood"},
                    RejectedCase{"negative_delay", {"--delay", "-1"}, "--delay"},
                    RejectedCase{"value_missing_at_the_end", {"--delay"}, "--delay"},
                    RejectedCase{"flag_with_a_value", {"--fixed=yes"}, "--fixed"},
                    RejectedCase{"unknown_option", {"--colour", "red"}, "--colour"},
                    RejectedCase{"parity_mark", {"--parity", "mark"}, "--parity"},
                    RejectedCase{"stop_bits_3", {"--stop-bits", "3"}, "--stop-bits"},
                    RejectedCase{"tap_chunk_without_a_tap", {"--tap-chunk", "16"}, "--tap-chunk needs --tap"},
                    RejectedCase{"tap_chunk_of_0", {"--tap", "--tap-chunk", "0"}, "--tap-chunk"},
                    RejectedCase{"tap_chunk_beyond_a_second", {"--tap", "--tap-chunk", "1001"}, "--tap-chunk"},
                    RejectedCase{"echo_corrupt_alone", {"--echo-corrupt", "1"}, "--echo-corrupt needs --echo"},
                    RejectedCase{"echo_corrupt_every_0", {"--echo", "--echo-corrupt", "0"}, "--echo-corrupt"},
                    RejectedCase{"rs485_delays_alone", {"--rs485-delays", "1,1"}, "--rs485-delays needs --rs485"},
                    RejectedCase{"rs485_delays_one_given", {"--rs485", "--rs485-delays", "1"}, "--rs485-delays"},
                    RejectedCase{"rs485_delay_beyond_100", {"--rs485", "--rs485-delays", "0,101"}, "--rs485-delays"},
                    RejectedCase{"two_devices", {"/dev/ttyS0", "/dev/ttyS1"}, "serial device"},
                    RejectedCase{"listen_without_a_port", {"--listen", "localhost"}, "--listen: 'localhost'"},
                    RejectedCase{"listen_twice", {"--listen", "0", "--listen-tcp", "0"}, "only one of --listen"},
                    RejectedCase{"listen_on_a_serial_device", {"--listen", "0", "/dev/ttyS0"}, "pseudo-terminal"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

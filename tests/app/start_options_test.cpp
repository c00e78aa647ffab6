#include "app/start_options.h"

#include <QComboBox>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "window_fixture.h"

namespace {

StartOptionsResult parse(std::vector<std::string> args)
{
    static std::vector<std::string> storage;
    storage = std::move(args);
    storage.insert(storage.begin(), "thermo-rtu");
    static std::vector<char*> argv;
    argv.clear();
    for (std::string& arg : storage)
        argv.push_back(arg.data());
    return parseStartOptions(static_cast<int>(argv.size()), argv.data());
}

TEST(StartOptions, FillTheEntriesAndLeaveQtsOwnToQt)
{
    const StartOptionsResult result = parse({"--port", "/dev/pts/7", "--speed=19200", "--address", "0x11", "--start",
                                             "2", "--count", "3", "--trend", "--record", "log.csv", "-platform",
                                             "offscreen"});
    ASSERT_EQ(result.error, "");
    const StartOptions& options = result.options;
    EXPECT_EQ(options.port, "/dev/pts/7");
    EXPECT_EQ(options.speed, "19200");
    EXPECT_EQ(options.address, "0x11");
    EXPECT_EQ(options.start, "2");
    EXPECT_EQ(options.count, "3");
    EXPECT_TRUE(options.trend);
    EXPECT_EQ(options.recordFile, "log.csv");
    ASSERT_EQ(options.forQt.size(), 3u);
    EXPECT_STREQ(options.forQt[1], "-platform");
    EXPECT_STREQ(options.forQt[2], "offscreen");
}

TEST(StartOptions, SpeedByTheOtherProgramsNameAndInHex)
{
    EXPECT_EQ(parse({"--baud", "$4B00"}).options.speed, "$4B00");
    EXPECT_EQ(parse({"--baud=0x2580"}).options.speed, "0x2580");
    EXPECT_EQ(parse({"--baud", "fast"}).error, "bad value for --baud: 'fast' (50 to 4000000)");
}

TEST(StartOptions, NoneLeaveEverythingAsItIs)
{
    const StartOptionsResult result = parse({});
    EXPECT_EQ(result.error, "");
    EXPECT_FALSE(result.options.port || result.options.speed || result.options.address || result.options.start ||
                 result.options.count || result.options.recordFile);
    EXPECT_FALSE(result.options.trend || result.options.help || result.options.version);
}

TEST(StartOptions, Rs485ModeWithItsDelaysInEitherOrder)
{
    using std::chrono::milliseconds;
    EXPECT_EQ(parse({"--rs485"}).options.rs485, (Rs485Mode{milliseconds(0), milliseconds(0)}));
    EXPECT_EQ(parse({"--rs485", "--rs485-delays", "2,5"}).options.rs485, (Rs485Mode{milliseconds(2), milliseconds(5)}));
    EXPECT_EQ(parse({"--rs485-delays=0x0A,100", "--rs485"}).options.rs485,
              (Rs485Mode{milliseconds(10), milliseconds(100)}));
    EXPECT_FALSE(parse({"--port", "/dev/ttyS0"}).options.rs485);
}

struct BadCase {
    const char* name;
    std::vector<std::string> args;
    const char* error;
};

class BadStartOption : public testing::TestWithParam<BadCase> {};

TEST_P(BadStartOption, IsNamedInOneLine)
{
    EXPECT_EQ(parse(GetParam().args).error, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Options, BadStartOption,
    testing::Values(BadCase{"unknown", {"--colour", "red"}, "unknown option --colour"},
                    BadCase{"speed_not_a_number", {"--speed", "fast"}, "bad value for --speed: 'fast' (50 to 4000000)"},
                    BadCase{"speed_zero", {"--speed=0"}, "bad value for --speed: '0' (50 to 4000000)"},
                    // The command line's range: no line runs slower.
                    BadCase{"speed_below_lowest", {"--baud", "49"}, "bad value for --baud: '49' (50 to 4000000)"},
                    BadCase{"speed_above_highest", {"--speed", "4000001"},
                            "bad value for --speed: '4000001' (50 to 4000000)"},
                    BadCase{"address_too_high", {"--address", "248"}, "bad value for --address: '248' (0 to 247)"},
                    BadCase{"start_negative", {"--start", "-1"}, "bad value for --start: '-1' (0 to 65535)"},
                    BadCase{"count_zero", {"--count", "0"}, "bad value for --count: '0' (1 to 125)"},
                    BadCase{"count_missing", {"--count"}, "--count needs a number"},
                    BadCase{"port_missing", {"--port"}, "--port needs a path"},
                    BadCase{"record_empty", {"--record="}, "--record needs a path"},
                    BadCase{"rs485_delays_without_the_mode", {"--rs485-delays", "1,1"}, "--rs485-delays needs --rs485"},
                    BadCase{"rs485_delays_one_given", {"--rs485", "--rs485-delays", "1"},
                            "bad value for --rs485-delays: '1' is not BEFORE,AFTER in milliseconds"},
                    BadCase{"rs485_delay_beyond_the_kernels", {"--rs485", "--rs485-delays", "0,101"},
                            "bad value for --rs485-delays: 101 is out of range (0 to 100)"},
                    BadCase{"rs485_delay_not_a_number", {"--rs485", "--rs485-delays", "soon,1"},
                            "bad value for --rs485-delays: 'soon' is not a number"},
                    BadCase{"rs485_delays_missing", {"--rs485", "--rs485-delays"},
                            "--rs485-delays needs BEFORE,AFTER in milliseconds"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StartOptionsInTheWindow, PutThePortFirstAndFillTheEntries)
{
    RecordingBoxes boxes;
    ListedPorts catalogue{{"/dev/ttyS0", "/dev/ttyUSB0"}};
    FaultyPortSystem ports;
    MainWindow window(boxes, catalogue, ports);
    window.listPorts();

    StartOptions options;
    options.port = "/dev/ttyUSB0";
    options.speed = "19200";
    options.address = "1";
    options.start = "0";
    options.count = "5";
    window.presetEntries(options);

    auto* portSelector = window.findChild<QComboBox*>(QStringLiteral("portSelector"));
    ASSERT_NE(portSelector, nullptr);
    EXPECT_EQ(portSelector->count(), 2);
    EXPECT_EQ(portSelector->itemText(0), QStringLiteral("/dev/ttyUSB0"));
    EXPECT_EQ(portSelector->itemText(1), QStringLiteral("/dev/ttyS0"));
    EXPECT_EQ(portSelector->currentText(), QStringLiteral("/dev/ttyUSB0"));
    const std::pair<const char*, const char*> entries[] = {
        {"speedSelector", "19200"}, {"addressEntry", "1"}, {"readStartEntry", "0"}, {"readCountEntry", "5"}};
    for (const auto& [name, text] : entries)
        EXPECT_EQ(window.findChild<QComboBox*>(QString::fromLatin1(name))->currentText(), QString::fromLatin1(text))
            << name;
    EXPECT_TRUE(boxes.shown.isEmpty());
}

} // namespace

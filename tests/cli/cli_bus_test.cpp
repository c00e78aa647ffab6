// watch with several sensors on one line, against simulated sensors sharing
// one pseudo-terminal: each round reads every sensor once, in the order
// given, each line says whose it is, and the summary is per sensor; a sensor
// that falls silent goes offline and costs the others little, and comes
// back with its first good answer.

#include "cli_process.h"
#include "watch_records.h"

#include "cli/cli_options.h"
#include "sim/sim_process.h"
#include "tests/support/file_wait.h"
#include "tests/support/scratch_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

const std::string kHeader = "time,address,to_c,ta_c,emissivity,verdict,turnaround_ms";

// Three sensors, each with its own values: the simulator puts every sensor
// after the first 1.00 °C (TO) and 0.10 °C (TA) above the one before.
class ThreeSensors : public testing::Test {
protected:
    void SetUp() override
    {
        m_sim = std::make_unique<SimProcess>(
            std::vector<std::string>{"--fixed", "--to", "25.00", "--ta", "20.00", "--address", "7,1,2"});
        ASSERT_TRUE(m_sim->isRunning()) << m_sim->error();
    }

    ProcessResult watch(const std::string& format, const std::string& rounds)
    {
        return runCli({"--port", m_sim->portPath(), "--address", "7,1-2", "--sensor", "2=dryer", "watch", "--interval",
                       "0", "--count", rounds, "--format", format});
    }

    std::unique_ptr<SimProcess> m_sim;
};

TEST_F(ThreeSensors, EachRoundReadsEverySensorOnceInTheOrderGiven)
{
    const ProcessResult run = watch("csv", "4");
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(linesOf(run.out).front(), kHeader);
    const std::vector<WatchRecord> records = watchRecords(run.out);
    ASSERT_EQ(records.size(), 12u) << run.out;
    const struct {
        const char* address;
        const char* to;
        const char* ta;
    } expected[] = {{"7", "25.00", "20.00"}, {"1", "26.00", "20.10"}, {"2", "27.00", "20.20"}};
    for (std::size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE("line " + std::to_string(i + 2));
        EXPECT_EQ(records[i].address, expected[i % 3].address);
        EXPECT_EQ(records[i].verdict, "ok");
        EXPECT_EQ(records[i].to, expected[i % 3].to);
        EXPECT_EQ(records[i].ta, expected[i % 3].ta);
    }
    const std::vector<std::string> err = linesOf(run.err);
    ASSERT_EQ(err.size(), 6u) << run.err;
    EXPECT_EQ(err[0], "address 7: reads 4: ok 4");
    EXPECT_EQ(err[1].rfind("address 7: turnaround min ", 0), 0u) << err[1];
    EXPECT_EQ(err[2], "address 1: reads 4: ok 4");
    EXPECT_EQ(err[4], "address 2 (dryer): reads 4: ok 4");
    EXPECT_EQ(err[5].rfind("address 2 (dryer): turnaround min ", 0), 0u) << err[5];
}

// Prints "address|sensor|verdict|to_c" for each line of the log at argv[1],
// as python3's json module reads it ("-" for a field that is not there).
const char* const kJsonReader = R"(
import json, sys
for line in open(sys.argv[1]):
    record = json.loads(line)
    print("|".join(str(record.get(name, "-")) for name in ["address", "sensor", "verdict", "to_c"]))
)";

TEST_F(ThreeSensors, JsonLinesNameTheNamedSensorAndTextLinesEveryOne)
{
    const ProcessResult json = watch("jsonl", "1");
    ASSERT_EQ(json.status, 0) << json.err;
    ScratchFolder folder;
    const std::string log = folder.file("log.jsonl");
    std::ofstream(log) << json.out;
    ChildProcess python({"/usr/bin/python3", "-c", kJsonReader, log});
    const ProcessResult read = python.finish(20s);
    ASSERT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(linesOf(read.out), (std::vector<std::string>{"7|-|ok|25.0", "1|-|ok|26.0", "2|dryer|ok|27.0"}));

    const ProcessResult text = watch("text", "1");
    ASSERT_EQ(text.status, 0) << text.err;
    const std::vector<std::string> lines = linesOf(text.out);
    ASSERT_EQ(lines.size(), 3u) << text.out;
    EXPECT_NE(lines[0].find("  address 7  TO 25.00 °C  TA 20.00 °C  emissivity 95  ok  "), std::string::npos);
    EXPECT_NE(lines[2].find("  address 2 (dryer)  TO 27.00 °C  TA 20.20 °C  emissivity 95  ok  "), std::string::npos);
}

// Rounds of three lines, each of addresses 1, 2 and 3.
std::vector<std::vector<WatchRecord>> roundsOf(const std::vector<WatchRecord>& records)
{
    std::vector<std::vector<WatchRecord>> rounds;
    for (std::size_t i = 0; i + 3 <= records.size(); i += 3)
        rounds.emplace_back(records.begin() + static_cast<long>(i), records.begin() + static_cast<long>(i + 3));
    return rounds;
}

std::string addressesOf(const std::vector<WatchRecord>& round)
{
    std::string addresses;
    for (const WatchRecord& record : round)
        addresses += record.address;
    return addresses;
}

const WatchRecord& lineOf(const std::vector<WatchRecord>& round, const std::string& address)
{
    return *std::find_if(round.begin(), round.end(),
                         [&](const WatchRecord& record) { return record.address == address; });
}

TEST(SilentSensor, GoesOfflineAfterThreeReadsAndIsTriedAfterTheOthersEveryTwoSecondsAtFirst)
{
    SimProcess sim({"--fixed", "--address", "1-3"});
    ASSERT_TRUE(sim.isRunning()) << sim.error();
    ASSERT_TRUE(sim.control("silent 2")) << sim.error();
    const ProcessResult run = runCli({"--port", sim.portPath(), "--address", "1-3", "--timeout", "100", "watch",
                                      "--interval", "50", "--count", "60", "--format", "csv"},
                                     60s);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::vector<WatchRecord>> rounds = roundsOf(watchRecords(run.out));
    ASSERT_EQ(rounds.size(), 60u) << run.out;

    std::vector<std::size_t> tries;
    for (std::size_t r = 0; r < rounds.size(); ++r) {
        SCOPED_TRACE("round " + std::to_string(r + 1));
        EXPECT_EQ(lineOf(rounds[r], "1").verdict, "ok");
        EXPECT_EQ(lineOf(rounds[r], "3").verdict, "ok");
        const std::string silent = lineOf(rounds[r], "2").verdict;
        if (r < 3) {
            EXPECT_EQ(silent, "timeout: no reply");
            EXPECT_EQ(addressesOf(rounds[r]), "123");
        } else if (silent == "timeout: no reply") {
            tries.push_back(r);
            EXPECT_EQ(addressesOf(rounds[r]), "132") << "a try goes after the others' reads";
        } else {
            EXPECT_EQ(silent, "offline");
            EXPECT_EQ(addressesOf(rounds[r]), "123");
            EXPECT_EQ(lineOf(rounds[r], "2").turnaround, "");
        }
    }
    // Three seconds of rounds hold the try two seconds after the third
    // failure (to the millisecond the log gives), not the next, four
    // seconds later.
    ASSERT_EQ(tries.size(), 1u) << run.out;
    EXPECT_GE(rounds[tries[0]][0].milliseconds - rounds[2][0].milliseconds, 1999);

    const std::vector<std::string> err = linesOf(run.err);
    ASSERT_GE(err.size(), 1u);
    EXPECT_EQ(err[0], "thermo-rtu-cli: address 2: offline after 3 reads in a row without a good answer (the last: "
                      "timeout: no reply); tried again at growing intervals");
    EXPECT_NE(run.err.find("\naddress 2: reads 4: timeout: no reply 4; not read: offline 56\n"), std::string::npos)
        << run.err;
}

// Back to back, rounds with nothing to do on the line would follow one
// another as fast as lines can be written.
TEST(SilentSensor, AloneAndBackToBackWaitsForItsTryInsteadOfWritingOfflineLines)
{
    SimProcess sim({"--fixed", "--silent"});
    ASSERT_TRUE(sim.isRunning()) << sim.error();
    const ProcessResult run = runCli(
        {"--port", sim.portPath(), "--timeout", "50", "watch", "--interval", "0", "--count", "4", "--format", "csv"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<WatchRecord> records = watchRecords(run.out);
    ASSERT_EQ(records.size(), 4u) << run.out;
    for (const WatchRecord& record : records)
        EXPECT_EQ(record.verdict, "timeout: no reply");
    EXPECT_GE(records[3].milliseconds - records[2].milliseconds, 1999);
}

// The records of `address` in the log after its first `from` bytes.
std::vector<WatchRecord> recordsAfter(const std::string& log, std::size_t from, const std::string& address)
{
    return recordsOf(watchRecords("\n" + log.substr(std::min(from, log.size()))), address);
}

TEST(FlappingSensor, ComesBackWithItsFirstGoodAnswerEveryTime)
{
    SimProcess sim({"--fixed", "--address", "1-3"});
    ASSERT_TRUE(sim.isRunning()) << sim.error();
    ScratchFolder folder;
    const std::string log = folder.file("log.csv");
    std::ofstream(log).flush();
    ChildProcess watch(cliCommand({"--port", sim.portPath(), "--address", "1-3", "--timeout", "50", "watch",
                                   "--interval", "50", "--format", "csv", "--output", log}));
    ASSERT_TRUE(watch.started());
    // Waits for a line of sensor 2 with `verdict` written after `from`
    // bytes of the log.
    const auto waitForSensor2 = [&](std::size_t from, const std::string& verdict) {
        return waitForFile(
            log,
            [&](const std::string& text) {
                const std::vector<WatchRecord> records = recordsAfter(text, from, "2");
                return std::any_of(records.begin(), records.end(),
                                   [&](const WatchRecord& record) { return record.verdict == verdict; });
            },
            20s);
    };
    for (int flap = 0; flap < 2; ++flap) {
        SCOPED_TRACE("flap " + std::to_string(flap + 1));
        ASSERT_TRUE(waitForSensor2(fileContents(log).size(), "ok"));
        ASSERT_TRUE(sim.control("vanish 2")) << sim.error();
        ASSERT_TRUE(waitForSensor2(fileContents(log).size(), "offline"));
        ASSERT_TRUE(sim.control("answer 2")) << sim.error();
        const std::size_t answering = fileContents(log).size();
        ASSERT_TRUE(waitForSensor2(answering, "ok"));
        // Between its answering again and its comeback, only the lines of
        // an offline sensor.
        for (const WatchRecord& record : recordsAfter(fileContents(log), answering, "2")) {
            if (record.verdict == "ok")
                break;
            EXPECT_EQ(record.verdict, "offline");
        }
    }
    watch.signal(SIGTERM);
    const ProcessResult result = watch.finish(20s);
    EXPECT_EQ(result.status, 0) << result.err;

    const std::vector<WatchRecord> records = watchRecords(fileContents(log));
    for (const char* address : {"1", "3"}) {
        for (const WatchRecord& record : recordsOf(records, address))
            EXPECT_EQ(record.verdict, "ok") << address;
    }
    std::vector<std::string> changes;
    for (const std::string& line : linesOf(result.err)) {
        if (line.find("offline after 3 reads") != std::string::npos)
            changes.push_back("offline");
        else if (line.rfind("thermo-rtu-cli: address 2: answers again, after ", 0) == 0)
            changes.push_back("back");
    }
    EXPECT_EQ(changes, (std::vector<std::string>{"offline", "back", "offline", "back"})) << result.err;
}

CliOptions watchOptions(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), {"--port", "ttyUSB0"});
    arguments.push_back("watch");
    return parseCliOptions(arguments);
}

struct SensorsCase {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<WatchedSensor> sensors;
};

class SensorsChosen : public testing::TestWithParam<SensorsCase> {};

TEST_P(SensorsChosen, AreReadInThisOrderUnderTheseNames)
{
    EXPECT_EQ(watchOptions(GetParam().arguments).sensors, GetParam().sensors);
}

INSTANTIATE_TEST_SUITE_P(CommandLines, SensorsChosen,
                         testing::Values(SensorsCase{"address_1_unless_told", {}, {{1, ""}}},
                                         SensorsCase{"a_list_and_a_range_in_the_order_given",
                                                     {"--address", "7,1-3"},
                                                     {{7, ""}, {1, ""}, {2, ""}, {3, ""}}},
                                         SensorsCase{"hex_addresses", {"--address", "0x10,0x11"}, {{16, ""}, {17, ""}}},
                                         SensorsCase{"hex_addresses_after_a_dollar",
                                                     {"--address", "$10-$12"},
                                                     {{16, ""}, {17, ""}, {18, ""}}},
                                         SensorsCase{"names_for_listed_sensors",
                                                     {"--address", "1-3", "--sensor", "3=kiln", "--sensor", "1=dryer"},
                                                     {{1, "dryer"}, {2, ""}, {3, "kiln"}}},
                                         SensorsCase{"named_sensors_alone",
                                                     {"--sensor", "5=kiln", "--sensor=2=dryer"},
                                                     {{5, "kiln"}, {2, "dryer"}}},
                                         SensorsCase{"a_named_sensor_beyond_the_list",
                                                     {"--address", "1", "--sensor", "0x04=Far_end-2"},
                                                     {{1, ""}, {4, "Far_end-2"}}}),
                         [](const auto& info) { return std::string(info.param.name); });

struct RefusedCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string message;
};

class SensorsRefused : public testing::TestWithParam<RefusedCase> {};

TEST_P(SensorsRefused, NamingTheFault)
{
    std::vector<std::string> arguments = GetParam().arguments;
    arguments.insert(arguments.begin(), {"--port", "ttyUSB0"});
    try {
        parseCliOptions(arguments);
        ADD_FAILURE() << "accepted";
    } catch (const UsageError& error) {
        EXPECT_EQ(error.what(), GetParam().message);
    }
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, SensorsRefused,
    testing::Values(
        RefusedCase{"address_listed_twice", {"--address", "1,2,1", "watch"}, "--address: 1 is listed twice"},
        RefusedCase{"range_over_a_listed_address", {"--address", "3,1-4", "watch"}, "--address: 3 is listed twice"},
        RefusedCase{"address_beyond_247", {"--address", "1,248", "watch"}, "--address: 248 is out of range (1 to 247)"},
        RefusedCase{"sensor_without_a_name", {"--sensor", "1", "watch"}, "--sensor: '1' is not ADDRESS=NAME"},
        RefusedCase{
            "empty_name", {"--sensor", "1=", "watch"}, "--sensor: '' is not a name (letters, digits, '_' and '-')"},
        RefusedCase{"name_with_a_blank",
                    {"--sensor", "1=big kiln", "watch"},
                    "--sensor: 'big kiln' is not a name (letters, digits, '_' and '-')"},
        RefusedCase{"name_with_a_comma_that_would_split_a_csv_field",
                    {"--sensor", "1=a,b", "watch"},
                    "--sensor: 'a,b' is not a name (letters, digits, '_' and '-')"},
        RefusedCase{"name_with_a_quote_that_would_end_a_json_string",
                    {"--sensor", "1=a\"b", "watch"},
                    "--sensor: 'a\"b' is not a name (letters, digits, '_' and '-')"},
        RefusedCase{"address_named_twice",
                    {"--sensor", "1=a", "--sensor", "1=b", "watch"},
                    "--sensor: address 1 is named twice"},
        RefusedCase{
            "name_for_two_sensors", {"--sensor", "1=a", "--sensor", "2=a", "watch"}, "--sensor: 'a' names two sensors"},
        RefusedCase{
            "named_address_beyond_247", {"--sensor", "248=a", "watch"}, "--sensor: 248 is out of range (1 to 247)"},
        RefusedCase{
            "list_for_a_command_of_one_sensor", {"--address", "1,2", "read"}, "--address: '1,2' is not a number"},
        RefusedCase{
            "name_for_a_command_of_one_sensor", {"--sensor", "1=kiln", "read"}, "--sensor: not an option of read"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

// mbpoll, a master built on libmodbus, checks the simulated sensor over its
// pseudo-terminal, so the device is proven by a peer and not only by our own
// codec. mbpoll numbers registers from 1 (-r 1 is register 0) and defaults to
// even parity, hence -P none.

#include "sim/sim_process.h"

#include "line_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Only against hangs: mbpoll itself gives up after its one-second timeout.
constexpr auto kDeadline = 10000ms;

class MbpollAgainstSim : public testing::Test {
protected:
    void start(const std::vector<std::string>& arguments)
    {
        m_sim = std::make_unique<SimProcess>(arguments);
        ASSERT_TRUE(m_sim->isRunning()) << m_sim->error();
    }

    void TearDown() override { m_sim.reset(); }

    // One poll of holding registers at address 1, 9600 bit/s, 8N2; `values`
    // given means a write.
    CommandResult mbpoll(const std::vector<std::string>& options, const std::vector<std::string>& values = {})
    {
        std::vector<std::string> command{"mbpoll", "-m", "rtu", "-a", "1", "-b", "9600", "-P", "none", "-s", "2",
                                         "-t", "4", "-1", "-o", "1"};
        command.insert(command.end(), options.begin(), options.end());
        command.push_back(m_sim->portPath());
        command.insert(command.end(), values.begin(), values.end());
        CommandResult result = runCommand(command, kDeadline);
        EXPECT_NE(result.status, 127) << "mbpoll is missing (scripts/test.sh installs it): " << result.output;
        EXPECT_FALSE(result.timedOut) << result.output;
        return result;
    }

    // "-- Polling slave 2..." lines, each followed by "[3]: \t95" lines: the
    // slave's address to register reference (1-based) to value.
    static std::map<int, std::map<int, long>> readValuesBySlave(const std::string& output)
    {
        std::map<int, std::map<int, long>> values;
        std::istringstream lines(output);
        std::string line;
        int slave = 0;
        while (std::getline(lines, line)) {
            int reference = 0;
            long value = 0;
            if (std::sscanf(line.c_str(), "-- Polling slave %d", &slave) == 1)
                continue;
            if (std::sscanf(line.c_str(), "[%d]: %ld", &reference, &value) == 2)
                values[slave][reference] = value;
        }
        return values;
    }

    // The values of a poll of one slave.
    static std::map<int, long> readValues(const std::string& output)
    {
        const auto bySlave = readValuesBySlave(output);
        return bySlave.empty() ? std::map<int, long>{} : bySlave.begin()->second;
    }

    std::unique_ptr<SimProcess> m_sim;
};

TEST_F(MbpollAgainstSim, ReadsTheConfiguredValues)
{
    start({"--fixed", "--emissivity", "87", "--to", "31.25", "--ta", "-3.5"});
    const CommandResult result = mbpoll({"-r", "1", "-c", "5"});
    ASSERT_EQ(result.status, 0) << result.output;
    // TA -3.50 is -350, 65186 as the unsigned 16 bits mbpoll shows.
    const std::map<int, long> expected{{1, 0}, {2, 0}, {3, 87}, {4, 3125}, {5, 65186}};
    EXPECT_EQ(readValues(result.output), expected) << result.output;
}

TEST_F(MbpollAgainstSim, WrittenEmissivityIsReadBack)
{
    start({"--fixed"});
    const CommandResult write = mbpoll({"-r", "3"}, {"42"});
    ASSERT_EQ(write.status, 0) << write.output;
    EXPECT_NE(write.output.find("Written 1 references"), std::string::npos) << write.output;

    const CommandResult read = mbpoll({"-r", "3"});
    ASSERT_EQ(read.status, 0) << read.output;
    const std::map<int, long> expected{{3, 42}};
    EXPECT_EQ(readValues(read.output), expected) << read.output;
}

// Three sensors on one line, each starting 1.00 degree (TO) and 0.10 degree
// (TA) above the one before, polled in turn by one mbpoll.
TEST_F(MbpollAgainstSim, ReadsEverySensorOnTheLine)
{
    start({"--fixed", "--emissivity", "87", "--to", "31.25", "--ta", "-3.5", "--address", "1,2,7"});
    const CommandResult result = mbpoll({"-a", "1,2,7", "-r", "1", "-c", "5"});
    ASSERT_EQ(result.status, 0) << result.output;
    const std::map<int, std::map<int, long>> expected{
        {1, {{1, 0}, {2, 0}, {3, 87}, {4, 3125}, {5, 65186}}},
        {2, {{1, 0}, {2, 0}, {3, 87}, {4, 3225}, {5, 65196}}},
        {7, {{1, 0}, {2, 0}, {3, 87}, {4, 3325}, {5, 65206}}},
    };
    EXPECT_EQ(readValuesBySlave(result.output), expected) << result.output;
}

TEST_F(MbpollAgainstSim, WriteReachesOnlyTheSensorAddressed)
{
    start({"--fixed", "--address", "1-2,7"});
    const CommandResult write = mbpoll({"-a", "2", "-r", "3"}, {"42"});
    ASSERT_EQ(write.status, 0) << write.output;

    const CommandResult read = mbpoll({"-a", "1,2,7", "-r", "3"});
    ASSERT_EQ(read.status, 0) << read.output;
    const std::map<int, std::map<int, long>> expected{{1, {{3, 95}}}, {2, {{3, 42}}}, {7, {{3, 95}}}};
    EXPECT_EQ(readValuesBySlave(read.output), expected) << read.output;
}

// A sensor made silent at run time is missed by a poll of the line; the
// others answer it.
TEST_F(MbpollAgainstSim, SilentSensorIsMissedByThePoll)
{
    start({"--fixed", "--address", "1,2,7"});
    ASSERT_TRUE(m_sim->control("silent 2")) << m_sim->error();
    const CommandResult read = mbpoll({"-a", "1,2,7", "-r", "3", "-o", "0.2"});
    EXPECT_NE(read.output.find("timed out"), std::string::npos) << read.output;
    const std::map<int, std::map<int, long>> expected{{1, {{3, 95}}}, {7, {{3, 95}}}};
    EXPECT_EQ(readValuesBySlave(read.output), expected) << read.output;
}

struct RefusalCase {
    const char* name;
    std::vector<std::string> options;
    std::vector<std::string> values;
    const char* report;
};

class MbpollRefused : public MbpollAgainstSim, public testing::WithParamInterface<RefusalCase> {};

TEST_P(MbpollRefused, ReportsIt)
{
    start({"--fixed"});
    const CommandResult result = mbpoll(GetParam().options, GetParam().values);
    EXPECT_NE(result.status, 0) << result.output;
    EXPECT_NE(result.output.find(GetParam().report), std::string::npos) << result.output;
    EXPECT_EQ(readValues(result.output), (std::map<int, long>{})) << result.output;
}

INSTANTIATE_TEST_SUITE_P(
    Requests, MbpollRefused,
    testing::Values(RefusalCase{"read_register_5", {"-r", "6"}, {}, "Illegal data address"},
                    RefusalCase{"read_registers_4_and_5", {"-r", "5", "-c", "2"}, {}, "Illegal data address"},
                    RefusalCase{"write_to", {"-r", "4"}, {"5"}, "Illegal data address"},
                    RefusalCase{"another_device_address", {"-a", "2", "-o", "0.2"}, {}, "timed out"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

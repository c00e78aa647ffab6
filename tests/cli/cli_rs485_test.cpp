// thermo-rtu-cli on what real RS-485 adapters do. On a line that echoes
// (the simulated sensor's line gives each request back before the answer, as
// a 2-wire adapter does) every command gets its values with --echo on or
// auto; a changed echo byte is a collision, never a value. Driver modes a
// pseudo-terminal lacks are refused in one line.

#include "cli_process.h"

#include "sim/sim_process.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

const std::vector<std::string> kExampleDevice{"--fixed", "--to", "25.34", "--ta", "-1", "--emissivity", "95"};
const std::string kEchoFound = "thermo-rtu-cli: echo: the line returns each request\n";
const std::string kNoEcho = "thermo-rtu-cli: echo: none\n";

std::size_t occurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

struct EchoCase {
    const char* name;
    std::vector<std::string> simOptions;
    std::vector<std::string> command; // after --port
    std::string field;                // the output's field to check
    std::string value;
    int status;
    std::string err; // standard error, whole
};

class EchoingLine : public testing::TestWithParam<EchoCase> {};

TEST_P(EchoingLine, GivesTheAnswersValues)
{
    const EchoCase& c = GetParam();
    std::vector<std::string> simOptions = kExampleDevice;
    simOptions.insert(simOptions.end(), c.simOptions.begin(), c.simOptions.end());
    SimProcess sim(simOptions);
    ASSERT_TRUE(sim.isRunning()) << sim.error();
    std::vector<std::string> arguments{"--port", sim.portPath(), "--timeout", "300"};
    arguments.insert(arguments.end(), c.command.begin(), c.command.end());
    const ProcessResult result = runCli(arguments);
    ASSERT_FALSE(result.timedOut) << result.out << result.err;
    EXPECT_EQ(outputField(result.out, c.field), c.value) << result.out << result.err;
    EXPECT_EQ(result.status, c.status) << result.out << result.err;
    EXPECT_EQ(result.err, c.err);
    if (c.status != 0) {
        EXPECT_EQ(outputField(result.out, "TO"), "") << result.out;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sim, EchoingLine,
    testing::Values(
        EchoCase{"ReadEchoOn", {"--echo"}, {"--echo", "on", "read"}, "TO", "25.34 °C", 0, ""},
        EchoCase{"ReadEchoOnPaced", {"--echo", "--pace"}, {"--echo", "on", "read"}, "TO", "25.34 °C", 0, ""},
        EchoCase{"ReadEchoAuto", {"--echo"}, {"--echo", "auto", "read"}, "TO", "25.34 °C", 0, kEchoFound},
        EchoCase{"ReadEchoAutoWithoutEcho", {}, {"--echo", "auto", "read"}, "TO", "25.34 °C", 0, kNoEcho},
        EchoCase{"WriteEchoOn", {"--echo"}, {"--echo", "on", "write", "1", "-2"}, "written", "1  65534  0xFFFE", 0, ""},
        // The write's answer is its request again: the first exchange is a
        // write, the echo and the answer look alike, the count tells.
        EchoCase{"WriteEchoAuto",
                 {"--echo"},
                 {"--echo", "auto", "write", "1", "-2"},
                 "written",
                 "1  65534  0xFFFE",
                 0,
                 kEchoFound},
        EchoCase{"EmissivityEchoOn", {"--echo"}, {"--echo", "on", "emissivity", "42"}, "emissivity", "42", 0, ""},
        EchoCase{"EmissivityEchoAuto",
                 {"--echo"},
                 {"--echo", "auto", "emissivity", "42"},
                 "emissivity",
                 "42",
                 0,
                 kEchoFound},
        EchoCase{"ReadEchoCorrupted",
                 {"--echo", "--echo-corrupt", "1"},
                 {"--echo", "on", "read"},
                 "verdict",
                 "collision",
                 1,
                 ""},
        EchoCase{"ReadEchoCorruptedPaced",
                 {"--echo", "--echo-corrupt", "1", "--pace"},
                 {"--echo", "on", "read"},
                 "verdict",
                 "collision",
                 1,
                 ""},
        // Not told of the echo, the master takes it for a bad answer.
        EchoCase{"ReadEchoOff", {"--echo"}, {"read"}, "verdict", "malformed", 1, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// watch learns the echo once and says so once; every read is good.
TEST(EchoingLineWatched, LearnsOnceAndReadsEveryRound)
{
    for (const std::string& echo : {std::string("on"), std::string("auto")}) {
        SCOPED_TRACE(echo);
        SimProcess sim({"--echo", "--address", "1,2"});
        ASSERT_TRUE(sim.isRunning()) << sim.error();
        const ProcessResult result = runCli({"--port", sim.portPath(), "--echo", echo, "watch", "--address", "1,2",
                                             "--interval", "0", "--count", "20", "--format", "jsonl"});
        ASSERT_FALSE(result.timedOut) << result.err;
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(occurrences(result.out, "\"verdict\":\"ok\""), 40u) << result.out;
        EXPECT_EQ(occurrences(result.err, "echo:"), echo == "auto" ? 1u : 0u) << result.err;
        if (echo == "auto") {
            EXPECT_NE(result.err.find(kEchoFound), std::string::npos) << result.err;
        }
    }
}

// A collided echo in watch is a line with the verdict and no values.
TEST(EchoingLineWatched, CollisionIsALineWithoutValues)
{
    SimProcess sim({"--echo", "--echo-corrupt", "2"});
    ASSERT_TRUE(sim.isRunning()) << sim.error();
    const ProcessResult result = runCli({"--port", sim.portPath(), "--echo", "on", "--timeout", "200", "watch",
                                         "--interval", "0", "--count", "4", "--format", "jsonl"});
    ASSERT_FALSE(result.timedOut) << result.err;
    EXPECT_EQ(occurrences(result.out, "\"verdict\":\"collision\""), 2u) << result.out;
    EXPECT_EQ(occurrences(result.out, "\"verdict\":\"ok\""), 2u) << result.out;
    for (const std::string& line : linesOf(result.out)) {
        if (line.find("collision") != std::string::npos) {
            EXPECT_NE(line.find("\"to_c\":null"), std::string::npos) << line;
        }
    }
}

// A pseudo-terminal has no RS-485 mode: the port does not open, as a port
// that is not there does not; one with no low latency is said and read.
TEST(DriverModes, RefusedInOneLine)
{
    SimProcess sim(kExampleDevice);
    ASSERT_TRUE(sim.isRunning()) << sim.error();
    const ProcessResult rs485 = runCli({"--port", sim.portPath(), "--rs485", "--rs485-delays", "0,1", "read"});
    EXPECT_EQ(rs485.status, 3) << rs485.out << rs485.err;
    EXPECT_EQ(rs485.out, "");
    EXPECT_EQ(rs485.err, "thermo-rtu-cli: " + sim.portPath() +
                             ": the driver refused RS-485 mode (RTS on send, off after; delays 0 ms before, 1 ms after "
                             "send): Inappropriate ioctl for device\n");

    const ProcessResult lowLatency = runCli({"--port", sim.portPath(), "--low-latency", "read"});
    EXPECT_EQ(lowLatency.status, 0) << lowLatency.out << lowLatency.err;
    EXPECT_EQ(outputField(lowLatency.out, "TO"), "25.34 °C");
    EXPECT_EQ(lowLatency.err,
              "thermo-rtu-cli: " + sim.portPath() +
                  ": the driver refused low latency (ASYNC_LOW_LATENCY): Inappropriate ioctl for device; "
                  "going on without it\n");
}

} // namespace

// thermo-rtu-cli against the simulated sensor over its pseudo-terminal: each
// fault mode gives its verdict, values agree with mbpoll's, writes land, and
// a port that is missing or held elsewhere ends the program with exit 3.

#include "cli_process.h"

#include "sim/sim_process.h"
#include "tests/support/pty_pair.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

const std::vector<std::string> kExampleDevice{"--fixed", "--to", "25.34", "--ta", "-1", "--emissivity", "95"};

class CliAgainstSim : public testing::Test {
protected:
    void start(std::vector<std::string> arguments)
    {
        m_sim = std::make_unique<SimProcess>(arguments);
        ASSERT_TRUE(m_sim->isRunning()) << m_sim->error();
    }

    ProcessResult cli(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), "--port=" + m_sim->portPath());
        ProcessResult result = runCli(arguments);
        EXPECT_FALSE(result.timedOut) << result.out << result.err;
        return result;
    }

    std::unique_ptr<SimProcess> m_sim;
};

struct FaultCase {
    const char* name;
    std::vector<std::string> simOptions;
    std::vector<std::string> command;
    std::string verdict;
};

void PrintTo(const FaultCase& c, std::ostream* out)
{
    *out << c.name;
}

class FaultModes : public CliAgainstSim, public testing::WithParamInterface<FaultCase> {};

TEST_P(FaultModes, GiveTheirVerdict)
{
    std::vector<std::string> simOptions = kExampleDevice;
    simOptions.insert(simOptions.end(), GetParam().simOptions.begin(), GetParam().simOptions.end());
    start(simOptions);
    const ProcessResult result = cli(GetParam().command);
    EXPECT_EQ(outputField(result.out, "verdict"), GetParam().verdict) << result.out << result.err;
    const bool ok = GetParam().verdict == "ok";
    EXPECT_EQ(result.status, ok ? 0 : 1) << result.out << result.err;
    // Values only from a good answer; a turnaround from any whole answer.
    EXPECT_EQ(outputField(result.out, "TO").empty(), !ok) << result.out;
    EXPECT_EQ(outputField(result.out, "turnaround").empty(), GetParam().verdict.rfind("timeout", 0) == 0) << result.out;
}

const std::vector<std::string> kRead{"--timeout", "300", "read"};

INSTANTIATE_TEST_SUITE_P(
    Sim, FaultModes,
    testing::Values(
        FaultCase{"answers_at_once", {}, kRead, "ok"},
        FaultCase{"late_within_the_timeout", {"--delay", "50"}, kRead, "ok"},
        FaultCase{"in_bursts_of_four_bytes", {"--split", "4:3"}, kRead, "ok"},
        FaultCase{"byte_by_byte", {"--split", "1:1"}, kRead, "ok"}, FaultCase{"paced_at_9600", {"--pace"}, kRead, "ok"},
        FaultCase{"every_crc_corrupted", {"--bad-crc", "1"}, kRead, "crc-error"},
        FaultCase{"silent", {"--silent"}, kRead, "timeout: no reply"},
        FaultCase{"later_than_the_timeout", {"--delay", "600"}, kRead, "timeout: no reply"},
        FaultCase{"stops_after_seven_bytes", {"--split", "7:2000"}, kRead, "timeout: partial (7 of 15 bytes)"},
        FaultCase{"stray_byte_ahead", {"--stray"}, kRead, "malformed"},
        FaultCase{"answers_from_the_next_address", {"--other-address"}, kRead, "reply from address 2"},
        FaultCase{"read_past_its_registers",
                  {},
                  {"read", "--start", "3", "--count", "3"},
                  "exception 2 (illegal data address)"},
        FaultCase{"write_to_a_measured_register", {}, {"write", "3", "100"}, "exception 2 (illegal data address)"}),
    [](const auto& info) { return std::string(info.param.name); });

// "register     4  65186  0xFEA2" lines: register number to value.
std::map<int, long> registerLines(const std::string& output)
{
    std::map<int, long> values;
    for (const std::string& line : linesOf(output)) {
        int number = 0;
        long value = 0;
        unsigned hex = 0;
        if (std::sscanf(line.c_str(), "register %d %ld 0x%x", &number, &value, &hex) == 3) {
            EXPECT_EQ(static_cast<unsigned long>(value), hex) << line;
            values[number] = value;
        }
    }
    return values;
}

// mbpoll's "[3]: \t95" lines, its references 1-based: register number to value.
std::map<int, long> mbpollValues(const std::string& output)
{
    std::map<int, long> values;
    for (const std::string& line : linesOf(output)) {
        int reference = 0;
        long value = 0;
        if (std::sscanf(line.c_str(), "[%d]: %ld", &reference, &value) == 2)
            values[reference - 1] = value;
    }
    return values;
}

TEST_F(CliAgainstSim, ReadsWhatMbpollReads)
{
    start({"--fixed", "--emissivity", "87", "--to", "31.25", "--ta", "-3.5"});
    const ProcessResult registers = cli({"read", "--start", "0", "--count", "5"});
    ASSERT_EQ(registers.status, 0) << registers.out << registers.err;
    ChildProcess mbpoll({"mbpoll", "-m", "rtu", "-a", "1",  "-b", "9600", "-P", "none",           "-s", "2", "-t",
                         "4",      "-1", "-o",  "1",  "-r", "1",  "-c",   "5",  m_sim->portPath()});
    const ProcessResult peer = mbpoll.finish(10s);
    ASSERT_EQ(peer.status, 0) << "mbpoll (scripts/test.sh installs it): " << peer.out << peer.err;
    EXPECT_EQ(registerLines(registers.out), mbpollValues(peer.out)) << registers.out << peer.out;
    EXPECT_EQ(registerLines(registers.out), (std::map<int, long>{{0, 0}, {1, 0}, {2, 87}, {3, 3125}, {4, 65186}}));

    // The plain read shows the same registers as the window does.
    const ProcessResult sensor = cli({"read"});
    ASSERT_EQ(sensor.status, 0) << sensor.out << sensor.err;
    EXPECT_EQ(outputField(sensor.out, "TO"), "31.25 °C");
    EXPECT_EQ(outputField(sensor.out, "TA"), "-3.50 °C");
    EXPECT_EQ(outputField(sensor.out, "emissivity"), "87");
}

TEST_F(CliAgainstSim, SetsTheEmissivityAndReadsItBack)
{
    start(kExampleDevice);
    const ProcessResult set = cli({"emissivity", "0x2A"});
    ASSERT_EQ(set.status, 0) << set.out << set.err;
    EXPECT_EQ(outputField(set.out, "emissivity"), "42");

    const ProcessResult read = cli({"emissivity"});
    EXPECT_EQ(read.status, 0) << read.out << read.err;
    EXPECT_EQ(outputField(read.out, "emissivity"), "42");

    ChildProcess mbpoll({"mbpoll", "-m", "rtu", "-a", "1", "-b", "9600", "-P", "none", "-s", "2", "-t", "4", "-1", "-o",
                         "1", "-r", "3", m_sim->portPath()});
    const ProcessResult peer = mbpoll.finish(10s);
    EXPECT_EQ(mbpollValues(peer.out), (std::map<int, long>{{2, 42}})) << peer.out << peer.err;
}

TEST_F(CliAgainstSim, WriteIsEchoedAndANegativeValueGoesAsItsTwosComplement)
{
    start(kExampleDevice);
    const ProcessResult write = cli({"write", "1", "-2"});
    ASSERT_EQ(write.status, 0) << write.out << write.err;
    EXPECT_EQ(outputField(write.out, "written"), "1  65534  0xFFFE");
    const ProcessResult read = cli({"read", "--start", "1", "--count", "1"});
    EXPECT_EQ(registerLines(read.out), (std::map<int, long>{{1, 65534}})) << read.out;
}

TEST_F(CliAgainstSim, RawShowsEveryByteWithItsTime)
{
    start(kExampleDevice);
    const ProcessResult raw = cli({"raw", "01 03 00 00", "00 05"});
    ASSERT_EQ(raw.status, 0) << raw.out << raw.err;
    EXPECT_EQ(outputField(raw.out, "sent"), "01 03 00 00 00 05 85 C9");
    std::string received;
    for (const std::string& line : linesOf(raw.out)) {
        double milliseconds = -1;
        unsigned byte = 0;
        if (std::sscanf(line.c_str(), " +%lf ms %x", &milliseconds, &byte) == 2) {
            EXPECT_GE(milliseconds, 0) << line;
            char pair[4];
            std::snprintf(pair, sizeof pair, "%02X ", byte);
            received += pair;
        }
    }
    EXPECT_EQ(received, "01 03 0A 00 00 00 00 00 5F 09 E6 FF 9C 13 49 ");
    EXPECT_EQ(outputField(raw.out, "verdict"), "ok");
}

TEST_F(CliAgainstSim, RawOfAFunctionTheDeviceLacksGetsItsException)
{
    start(kExampleDevice);
    const ProcessResult raw = cli({"raw", "01:04:00:00:00:01"});
    EXPECT_EQ(raw.status, 1);
    EXPECT_EQ(outputField(raw.out, "verdict"), "exception 1 (illegal function)") << raw.out;
}

// Nobody answers a broadcast: its silence is no failure.
TEST_F(CliAgainstSim, RawToAddress0ExpectsNoAnswer)
{
    start(kExampleDevice);
    const ProcessResult raw = cli({"--timeout", "100", "raw", "00 06 00 02 00 32"});
    EXPECT_EQ(raw.status, 0) << raw.out << raw.err;
    EXPECT_EQ(outputField(raw.out, "verdict"), "none: a broadcast (address 0) is answered by nobody") << raw.out;
}

// An emissivity write stopped half way says what it left on the device.
TEST(CliEmissivityStopped, SaysWhetherTheWriteMayHaveLanded)
{
    const std::vector<std::uint8_t> write{0x01, 0x06, 0x00, 0x02, 0x00, 0x32, 0xA9, 0xDF};
    struct Case {
        const char* name;
        bool writeAnswered;
        std::string said;
    };
    for (const Case& stop : {
             Case{"while the write waits for its answer", false,
                  "thermo-rtu-cli: the emissivity write went out unconfirmed: the device may have applied it\n"},
             Case{"during the read-back", true,
                  "thermo-rtu-cli: the emissivity was written (answered ok), not read back\n"},
         }) {
        SCOPED_TRACE(stop.name);
        PtyPair line;
        ChildProcess cli(cliCommand({"--port", line.portPath(), "--timeout", "20000", "emissivity", "50"}));
        ASSERT_TRUE(cli.started());
        ASSERT_EQ(line.readFar(write.size(), 10s), write);
        if (stop.writeAnswered) {
            // A write's answer is its request.
            ASSERT_TRUE(line.writeFar(write));
            ASSERT_EQ(line.readFar(8, 10s).size(), 8u);
        }
        cli.signal(SIGTERM);
        const ProcessResult result = cli.finish(10s);
        EXPECT_EQ(result.status, 128 + SIGTERM);
        EXPECT_EQ(result.err, stop.said + "thermo-rtu-cli: stopped\n");
    }
}

// A sensor at 8N1 answers a master at 8N1 only: the stop bits asked for
// reach the line.
TEST_F(CliAgainstSim, ReadsAtTheFramingItIsGiven)
{
    start({"--fixed", "--stop-bits", "1"});
    EXPECT_EQ(outputField(cli({"--timeout", "200", "read"}).out, "verdict"), "timeout: no reply");
    const ProcessResult read = cli({"--stop-bits", "1", "--speed", "9600", "read"});
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(outputField(read.out, "verdict"), "ok") << read.out;
}

// A pseudo-terminal holds no parity: a parity asked for is a line the port
// did not take, said like a refused speed.
TEST_F(CliAgainstSim, ParityThePortDoesNotTakeExitsWith3)
{
    start({"--fixed"});
    const ProcessResult read = cli({"--parity", "even", "--stop-bits", "1", "read"});
    EXPECT_EQ(read.status, 3);
    const std::string refused = "thermo-rtu-cli: " + m_sim->portPath() + ": ";
    EXPECT_TRUE(read.err == refused + "cannot set the line to 9600 bit/s 8E1\n" ||
                read.err == refused + "the line runs with no parity, not even parity\n")
        << read.err;
    EXPECT_EQ(read.out, "");
}

TEST(CliPorts, MissingPortExitsWith3AndSaysSo)
{
    const ProcessResult result = runCli({"--port", "thermo-rtu-no-such-port", "read"});
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.err, "thermo-rtu-cli: /dev/thermo-rtu-no-such-port: no such device\n");
    EXPECT_EQ(result.out, "");
}

TEST(CliPorts, NotASerialPortExitsWith3)
{
    const ProcessResult result = runCli({"--port", "/dev/null", "read"});
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.err, "thermo-rtu-cli: /dev/null: not a serial port\n");
}

TEST_F(CliAgainstSim, StopDuringAnExchangeExitsWith128PlusTheSignal)
{
    start({"--fixed", "--silent"});
    for (const int signal : {SIGINT, SIGTERM}) {
        ChildProcess raw(cliCommand({"--port", m_sim->portPath(), "--timeout", "20000", "raw", "01 03 00 00 00 05"}));
        ASSERT_TRUE(raw.started());
        // The request is out; the answer's wait has begun.
        ASSERT_TRUE(raw.waitForOutput("sent ", 10s));
        raw.signal(signal);
        const ProcessResult result = raw.finish(10s);
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.status, 128 + signal) << result.err;
        EXPECT_EQ(result.err, "thermo-rtu-cli: stopped\n");
    }
}

// A second program on the port the first holds, as root too (the lock does
// what the exclusive flag does not for root).
TEST_F(CliAgainstSim, PortHeldByAnotherProgramIsBusy)
{
    start(kExampleDevice);
    ChildProcess holder(cliCommand({"--port", m_sim->portPath(), "watch", "--interval", "100"}));
    ASSERT_TRUE(holder.started());
    // The holder has the port once its first line is out.
    ASSERT_TRUE(holder.waitForOutput(" ok ", 10s));
    const ProcessResult second = runCli({"--port", m_sim->portPath(), "read"});
    holder.signal(SIGTERM);
    const ProcessResult first = holder.finish(10s);
    EXPECT_EQ(second.status, 3) << second.err;
    EXPECT_EQ(second.err.rfind("thermo-rtu-cli: " + m_sim->portPath() + ": busy", 0), 0u) << second.err;
    EXPECT_EQ(first.status, 0) << first.err;
}

} // namespace

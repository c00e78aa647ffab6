// thermo-rtu-cli on ports that are network streams: the simulated sensor
// behind Debian's ser2net (rtu+tcp://), behind a pymodbus Modbus TCP server
// and its own --listen-tcp gateway (tcp://); a gateway that misbehaves by
// script, whose every answer is judged as its own request's or not at all;
// names that are no port, hosts that do not resolve, connections refused;
// and watch losing its gateway and finding it again.

#include "tests/cli/cli_process.h"
#include "tests/cli/watch_records.h"

#include "net/tcp_socket.h"
#include "sim/sim_process.h"
#include "tests/support/file_wait.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/stream_peer.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Reply = StreamPeer::Reply;

std::string portName(StreamPeer::Framing framing, std::uint16_t port)
{
    return (framing == StreamPeer::Framing::Rtu ? "rtu+tcp://127.0.0.1:" : "tcp://127.0.0.1:") + std::to_string(port);
}

// A port on 127.0.0.1 nobody listens on: the system's pick, let go again.
std::uint16_t unusedPort()
{
    std::string failure;
    const int fd = openListeningSocket(ListenAddress{"127.0.0.1", 0}, failure);
    const std::uint16_t port = listeningPort(fd);
    ::close(fd);
    return port;
}

// Whether a connection to 127.0.0.1:`port` is taken before the deadline.
bool acceptsConnections(std::uint16_t port, std::chrono::milliseconds deadline)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        if (connected)
            return true;
        std::this_thread::sleep_for(20ms); // a poll of the peer's start, with its deadline above
    }
    return false;
}

// A read as watch's CSV line has it: its verdict and TO.
struct StreamRead {
    std::string address;
    std::string verdict;
    std::string objectTemperature;

    friend bool operator==(const StreamRead&, const StreamRead&) = default;
    friend std::ostream& operator<<(std::ostream& out, const StreamRead& read)
    {
        return out << read.address << ' ' << read.verdict << " TO '" << read.objectTemperature << "'";
    }
};

struct GatewayCase {
    const char* name;
    StreamPeer::Framing framing;
    std::string addresses; // watch's --address
    std::vector<StreamPeer::Script> scripts;
    std::vector<StreamRead> reads;
    const char* summary;                        // in what watch says at the end; empty: nothing to look for
    std::chrono::milliseconds interval = 100ms; // watch's --interval
};

const std::vector<GatewayCase>& gatewayCases()
{
    using Framing = StreamPeer::Framing;
    static const std::vector<GatewayCase> cases = {
        {"ModbusTcpWrongTransactionId",
         Framing::ModbusTcp,
         "1",
         {{Reply{.objectTemperature = 9999, .transactionShift = 7}}, {Reply{.objectTemperature = 2502}}},
         {{"1", "timeout: no reply", ""}, {"1", "ok", "25.02"}},
         "discarded 1 answer of other transactions"},
        // The answer to the first read comes in front of the second's: taken
        // for the second, every later read would be one behind.
        {"ModbusTcpDuplicatedAnswerInFrontOfTheNext",
         Framing::ModbusTcp,
         "1",
         {{Reply{.objectTemperature = 2501}},
          {Reply{.objectTemperature = 2501, .ofRequest = 1}, Reply{.objectTemperature = 2502}},
          {Reply{.objectTemperature = 2503}}},
         {{"1", "ok", "25.01"}, {"1", "ok", "25.02"}, {"1", "ok", "25.03"}},
         "discarded 1 answer of other transactions"},
        {"ModbusTcpLateAnswer",
         Framing::ModbusTcp,
         "1",
         {{Reply{.after = 450ms, .objectTemperature = 1111}}, {Reply{.objectTemperature = 2502}}},
         {{"1", "timeout: no reply", ""}, {"1", "ok", "25.02"}},
         "discarded 1 answer of other transactions"},
        {"ModbusTcpPartFrame",
         Framing::ModbusTcp,
         "1",
         {{Reply{.objectTemperature = 1111, .length = 12}}, {Reply{.objectTemperature = 2502}}},
         {{"1", "timeout: partial (12 of 19 bytes)", ""}, {"1", "ok", "25.02"}},
         ""},
        // A good read's answer, and two bytes more inside the length the
        // header gives: the length does not fit the answer, and no values
        // come from it.
        {"ModbusTcpLineCrcLeftInThePdu",
         Framing::ModbusTcp,
         "1",
         {{Reply{.objectTemperature = 1111, .crcKept = true}}, {Reply{.objectTemperature = 2502}}},
         {{"1", "malformed", ""}, {"1", "ok", "25.02"}},
         ""},
        // Over RTU frames a duplicate is the same frame again: what is
        // queued is discarded before the next request.
        {"RtuDuplicatedAnswer",
         Framing::Rtu,
         "1",
         {{Reply{.objectTemperature = 2501}, Reply{.objectTemperature = 2501}},
          {Reply{.after = 50ms, .objectTemperature = 2502}}},
         {{"1", "ok", "25.01"}, {"1", "ok", "25.02"}},
         ""},
        // Address 1's late answer comes while address 2 is read: not its
        // answer; address 2's own, left in the socket, is not address 1's
        // next one. The peer sends it right after the late one, at 450 ms;
        // the second round, due at 1 s, finds it queued however slowly the
        // peer's thread runs on a loaded machine (a round due at 100 ms
        // starts at once, racing that send).
        {"RtuLateAnswerDuringAnotherSensorsRead",
         Framing::Rtu,
         "1,2",
         {{Reply{.after = 450ms, .objectTemperature = 1111}},
          {Reply{.objectTemperature = 2602}},
          {Reply{.objectTemperature = 2503}},
          {Reply{.objectTemperature = 2604}}},
         {{"1", "timeout: no reply", ""},
          {"2", "reply from address 1", ""},
          {"1", "ok", "25.03"},
          {"2", "ok", "26.04"}},
         "",
         1000ms},
    };
    return cases;
}

class WatchThroughAMisbehavingGateway : public testing::TestWithParam<GatewayCase> {};

TEST_P(WatchThroughAMisbehavingGateway, JudgesEachAnswerAsItsOwnRequestsOrNotAtAll)
{
    const GatewayCase& c = GetParam();
    StreamPeer peer(c.framing, c.scripts);
    ASSERT_NE(peer.port(), 0);
    const ProcessResult result =
        runCli({"--port", portName(c.framing, peer.port()), "--address", c.addresses, "--timeout", "300", "watch",
                "--interval", std::to_string(c.interval.count()), "--count",
                std::to_string(c.reads.size() / (c.addresses == "1" ? 1 : 2)), "--format", "csv"});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::vector<WatchRecord> records = watchRecords(result.out);
    ASSERT_EQ(records.size(), c.reads.size()) << result.out;
    for (std::size_t i = 0; i < records.size(); ++i)
        EXPECT_EQ((StreamRead{records[i].address, records[i].verdict, records[i].to}), c.reads[i]) << "read " << i + 1;
    EXPECT_NE(result.err.find(c.summary), std::string::npos) << result.err;
    EXPECT_EQ(peer.requestsHeard(), static_cast<int>(c.reads.size()));
}

INSTANTIATE_TEST_SUITE_P(Scripts, WatchThroughAMisbehavingGateway, testing::ValuesIn(gatewayCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Devices behind some gateways need an idle gap between requests: the config
// file's `gap` keeps it, measured by the gateway as a lower bound, which no
// load on the machine can break.
TEST(StreamPort, GapIsKeptBetweenAnAnswerAndTheNextRequest)
{
    const StreamPeer::Script answer = {Reply{}};
    StreamPeer peer(StreamPeer::Framing::Rtu, {answer, answer, answer});
    ScratchFolder folder;
    const std::string config = folder.file("watch.conf");
    std::ofstream(config) << "gap = 150\n";
    const ProcessResult result = runCli({"--config", config, "--port", portName(StreamPeer::Framing::Rtu, peer.port()),
                                         "watch", "--interval", "10", "--count", "3"});
    ASSERT_EQ(result.status, 0) << result.err;
    const auto quiet = peer.quietBeforeRequests();
    ASSERT_EQ(quiet.size(), 2u);
    for (const auto duration : quiet)
        EXPECT_GE(duration, 150ms);
}

// A connection cut in the middle of an answer is a lost port, not a verdict
// on what came of the answer.
TEST(StreamPort, ConnectionCutMidAnswerIsAPortFailureWithoutValues)
{
    for (const StreamPeer::Framing framing : {StreamPeer::Framing::Rtu, StreamPeer::Framing::ModbusTcp}) {
        StreamPeer peer(framing, {{Reply{.objectTemperature = 1111, .length = 9, .cutAfter = true}}});
        const std::string name = portName(framing, peer.port());
        const ProcessResult result = runCli({"--port", name, "--timeout", "1000", "read"});
        EXPECT_EQ(result.status, 1) << result.out << result.err;
        EXPECT_EQ(result.out.find("TO"), std::string::npos) << result.out;
        EXPECT_EQ(result.err, "thermo-rtu-cli: " + name + ": the port failed (unplugged, or its far end closed)\n");
    }
}

TEST(StreamPort, NamesThatAreNoPortAreUsageErrors)
{
    for (const std::string name :
         {"rtu+tcp://127.0.0.1", "tcp://", "udp://127.0.0.1:502", "tcp://127.0.0.1:99999", "rtu+tcp://user@host:502"}) {
        const ProcessResult result = runCli({"--port", name, "read"});
        EXPECT_EQ(result.status, 2) << name << ": " << result.err;
        EXPECT_NE(result.err.find("'" + name + "' is not a port"), std::string::npos) << result.err;
    }
    ScratchFolder folder;
    const std::string config = folder.file("watch.conf");
    std::ofstream(config) << "port = rtu+tcp://127.0.0.1\n";
    const ProcessResult fromFile = runCli({"--config", config, "watch"});
    EXPECT_EQ(fromFile.status, 2) << fromFile.err;
    EXPECT_NE(fromFile.err.find(config + " line 1"), std::string::npos) << fromFile.err;
}

TEST(StreamPort, OptionsOfALocalSerialPortAreRefusedForANetworkPort)
{
    const struct {
        std::vector<std::string> arguments;
        const char* said;
    } cases[] = {
        {{"--port", "tcp://127.0.0.1", "--rs485", "read"}, "--rs485: for a serial port of this machine"},
        {{"--port", "rtu+tcp://127.0.0.1:4001", "--low-latency", "read"}, "--low-latency: for a serial port"},
        {{"--port", "tcp://127.0.0.1", "--echo", "auto", "read"}, "--echo: a Modbus TCP gateway"},
        {{"--port", "rtu+tcp://127.0.0.1:4001", "scan", "--bauds", "9600,19200"}, "--bauds: the line behind"},
    };
    for (const auto& c : cases) {
        const ProcessResult result = runCli(c.arguments);
        EXPECT_EQ(result.status, 2) << result.err;
        EXPECT_NE(result.err.find(c.said), std::string::npos) << result.err;
    }
}

TEST(StreamPort, HostThatDoesNotResolveOrRefusesIsAPortThatDidNotOpen)
{
    const std::string refused = "rtu+tcp://127.0.0.1:" + std::to_string(unusedPort());
    const ProcessResult result = runCli({"--port", refused, "read"});
    EXPECT_EQ(result.status, 3) << result.err;
    EXPECT_EQ(result.err, "thermo-rtu-cli: " + refused + ": cannot connect: Connection refused\n");
    // .invalid never resolves (RFC 2606).
    const ProcessResult unresolved = runCli({"--port", "tcp://sensors.invalid", "watch"});
    EXPECT_EQ(unresolved.status, 3) << unresolved.err;
    EXPECT_EQ(linesOf(unresolved.err).size(), 1u) << unresolved.err;
    EXPECT_EQ(unresolved.err.rfind("thermo-rtu-cli: tcp://sensors.invalid:502: cannot resolve 'sensors.invalid'", 0),
              0u)
        << unresolved.err;
}

// The simulator's pseudo-terminal behind ser2net, a raw TCP port in front of
// a serial device, configured in a scratch folder.
TEST(StreamPort, ReadsTheSensorBehindSer2net)
{
    SimProcess sim({"--fixed", "--to", "25.34", "--address", "1,2"});
    ASSERT_TRUE(sim.isRunning()) << sim.error();
    ScratchFolder folder;
    const std::uint16_t port = unusedPort();
    const std::string config = folder.file("ser2net.yaml");
    std::ofstream(config) << "connection: &sensors\n"
                          << "  accepter: tcp,127.0.0.1," << port << "\n"
                          << "  connector: serialdev," << sim.portPath() << ",9600n82,local\n";
    ChildProcess ser2net({"ser2net", "-d", "-c", config, "-P", folder.file("ser2net.pid")});
    ASSERT_TRUE(ser2net.started());
    ASSERT_TRUE(acceptsConnections(port, 10s)) << "ser2net is missing (scripts/test.sh installs it)";
    const std::string name = "rtu+tcp://127.0.0.1:" + std::to_string(port);
    const ProcessResult read = runCli({"--port", name, "--address", "2", "read"});
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_NE(read.out.find("TO          26.34 °C"), std::string::npos) << read.out;
    const ProcessResult watch =
        runCli({"--port", name, "--address", "1,2", "watch", "--interval", "50", "--count", "3", "--format", "csv"});
    EXPECT_EQ(watch.status, 0) << watch.err;
    const std::vector<WatchRecord> records = watchRecords(watch.out);
    ASSERT_EQ(records.size(), 6u) << watch.out;
    for (const WatchRecord& record : records) {
        EXPECT_EQ(record.verdict, "ok") << watch.out;
        EXPECT_EQ(record.to, record.address == "1" ? "25.34" : "26.34") << watch.out;
    }
    ser2net.signal(SIGTERM);
    ser2net.finish(10s);
}

// pymodbus's Modbus TCP server, an independent gateway: unit ids apart,
// with the values the script put in.
TEST(StreamPort, ReadsAPymodbusModbusTcpServer)
{
    const std::uint16_t port = unusedPort();
    const char* script = R"(
import sys
from pymodbus.datastore import ModbusSequentialDataBlock, ModbusServerContext, ModbusSlaveContext
from pymodbus.server import StartTcpServer
def unit(to):
    return ModbusSlaveContext(hr=ModbusSequentialDataBlock(0, [0, 0, 95, to, 2200]), zero_mode=True)
StartTcpServer(context=ModbusServerContext(slaves={1: unit(2534), 7: unit(3107)}, single=False),
               address=("127.0.0.1", int(sys.argv[1])))
)";
    ChildProcess server({"/usr/bin/python3", "-c", script, std::to_string(port)});
    ASSERT_TRUE(server.started());
    ASSERT_TRUE(acceptsConnections(port, 15s)) << "python3-pymodbus is missing (scripts/test.sh installs it)";
    const std::string name = "tcp://127.0.0.1:" + std::to_string(port);
    const ProcessResult watch =
        runCli({"--port", name, "--address", "1,7", "watch", "--interval", "50", "--count", "2", "--format", "csv"});
    EXPECT_EQ(watch.status, 0) << watch.err;
    const std::vector<WatchRecord> records = watchRecords(watch.out);
    ASSERT_EQ(records.size(), 4u) << watch.out;
    for (const WatchRecord& record : records) {
        EXPECT_EQ(record.verdict, "ok") << watch.out;
        EXPECT_EQ(record.to, record.address == "1" ? "25.34" : "31.07") << watch.out;
    }
    const ProcessResult write = runCli({"--port", name, "--address", "7", "write", "2", "90"});
    EXPECT_EQ(write.status, 0) << write.out << write.err;
    const ProcessResult read = runCli({"--port", name, "--address", "7", "emissivity"});
    EXPECT_NE(read.out.find("emissivity  90"), std::string::npos) << read.out << read.err;
    // raw shows what goes out as it goes out: the MBAP frame (transaction 1,
    // unit 7, no CRC), the frame its answer's bytes belong to.
    const ProcessResult raw = runCli({"--port", name, "raw", "07 03 00 03 00 01"});
    EXPECT_EQ(raw.status, 0) << raw.out << raw.err;
    EXPECT_EQ(outputField(raw.out, "sent"), "00 01 00 00 00 06 07 03 00 03 00 01") << raw.out;
    EXPECT_EQ(outputField(raw.out, "verdict"), "ok") << raw.out;
    server.signal(SIGTERM);
    server.finish(10s);
}

// The simulator's own Modbus TCP gateway goes away and comes back on the
// same port: watch says so once, writes "port lost" lines meanwhile, and
// connects again.
TEST(StreamPort, WatchConnectsAgainWhenItsGatewayComesBack)
{
    ScratchFolder folder;
    auto sim = std::make_unique<SimProcess>(std::vector<std::string>{"--fixed", "--to", "25.34", "--listen-tcp", "0"});
    ASSERT_TRUE(sim->isRunning()) << sim->error();
    const std::uint16_t port = sim->listenPort();
    const std::string log = folder.file("log.csv");
    std::ofstream(log).flush();
    ChildProcess watch(cliCommand({"--port", "tcp://127.0.0.1:" + std::to_string(port), "--timeout", "200", "watch",
                                   "--interval", "100", "--format", "csv", "--output", log}));
    ASSERT_TRUE(watch.started());
    const auto logHas = [&](const std::string& verdict, std::size_t from) {
        return waitForFile(
            log,
            [&](const std::string& text) {
                return text.size() > from && text.find("," + verdict + ",", from) != std::string::npos;
            },
            20s);
    };
    ASSERT_TRUE(logHas("ok", 0));
    sim.reset();
    ASSERT_TRUE(logHas("port lost", 0));
    sim = std::make_unique<SimProcess>(
        std::vector<std::string>{"--fixed", "--to", "25.34", "--listen-tcp", std::to_string(port)});
    ASSERT_TRUE(sim->isRunning()) << sim->error();
    const std::size_t lost = fileContents(log).rfind("port lost");
    ASSERT_TRUE(logHas("ok", lost));
    watch.signal(SIGTERM);
    const ProcessResult result = watch.finish(20s);
    EXPECT_EQ(result.status, 0) << result.err;
    const std::string said = "tcp://127.0.0.1:" + std::to_string(port) + ": port lost";
    EXPECT_NE(result.err.find(said), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find(said), result.err.rfind(said)) << "said more than once: " << result.err;
}

} // namespace

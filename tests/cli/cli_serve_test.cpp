// serve and watch --serve as programs: the simulated sensors on their
// pseudo-terminal, the program owning it, and real clients on 127.0.0.1
// (mbpoll -m tcp, pymodbus over Modbus TCP and over RTU, sockets of our own
// where a test needs to see the bytes).

#include "cli_process.h"
#include "watch_records.h"

#include "exchange/request.h"
#include "modbus/crc16.h"
#include "modbus/mbap_frame.h"
#include "net/tcp_socket.h"
#include "sim/sim_process.h"
#include "tests/publish/local_http.h"
#include "tests/support/file_wait.h"
#include "tests/support/local_tcp_client.h"
#include "tests/support/scratch_folder.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

constexpr auto kDeadline = 10s;

// Reads registers 0-4 of `unit` over Modbus TCP, or over RTU with
// `rtu`, `reads` times in a row, and prints the last answer's registers and
// "read N" after every tenth.
const char* const kPymodbusReader = R"(
import sys
from pymodbus.client import ModbusTcpClient
from pymodbus.transaction import ModbusRtuFramer, ModbusSocketFramer
port, unit, framing, reads = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], int(sys.argv[4])
framer = ModbusRtuFramer if framing == "rtu" else ModbusSocketFramer
client = ModbusTcpClient("127.0.0.1", port=port, framer=framer, timeout=3, retries=0)
if not client.connect():
    sys.exit("no connection")
for done in range(1, reads + 1):
    answer = client.read_holding_registers(0, 5, slave=unit)
    if answer.isError():
        sys.exit(str(answer))
    if done % 10 == 0:
        print("read", done, flush=True)
print(answer.registers, flush=True)
client.close()
)";

std::vector<std::string> pymodbusReader(std::uint16_t port, int unit, const char* framing, int reads)
{
    return {"/usr/bin/python3",   "-c",    kPymodbusReader,      std::to_string(port),
            std::to_string(unit), framing, std::to_string(reads)};
}

ProcessResult mbpollRead(std::uint16_t port, int unit)
{
    return ChildProcess({"mbpoll", "-m", "tcp", "-a", std::to_string(unit), "-r", "1", "-c", "5", "-t", "4", "-1", "-o",
                         "2", "-p", std::to_string(port), "127.0.0.1"})
        .finish(kDeadline);
}

// The answer of a Modbus TCP read of registers 0-4, or none.
Bytes mbapExchange(int fd, std::uint16_t transaction, std::uint8_t unit, std::size_t answerLength = 19)
{
    const Bytes request = mbapFromRtu(readRegistersRequest(unit, 0, 5), transaction);
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
        return {};
    return receive(fd, answerLength, kDeadline);
}

// serve on the simulator's port, Modbus TCP and RTU over TCP on free ports,
// started and waited for by the line saying where it serves.
class Serve : public testing::Test {
protected:
    void start(const std::vector<std::string>& simArguments, const std::vector<std::string>& more = {})
    {
        m_sim = std::make_unique<SimProcess>(simArguments);
        ASSERT_TRUE(m_sim->isRunning()) << m_sim->error();
        m_tcpPort = freeLocalPort();
        m_rtuPort = freeLocalPort();
        ASSERT_NE(m_tcpPort, 0);
        ASSERT_NE(m_rtuPort, 0);
        std::vector<std::string> arguments{"--port",
                                           m_sim->portPath(),
                                           "--timeout",
                                           "200",
                                           "serve",
                                           "--listen",
                                           std::to_string(m_tcpPort),
                                           "--listen-rtu",
                                           std::to_string(m_rtuPort)};
        arguments.insert(arguments.end(), more.begin(), more.end());
        m_serve = std::make_unique<ChildProcess>(cliCommand(arguments));
        ASSERT_TRUE(m_serve->waitForError("serving Modbus TCP on 127.0.0.1:" + std::to_string(m_tcpPort) +
                                              ", RTU over TCP on 127.0.0.1:" + std::to_string(m_rtuPort) + "\n",
                                          kDeadline))
            << m_serve->finish(0ms).err;
    }

    // Stops it as the service manager does.
    ProcessResult stop()
    {
        m_serve->signal(SIGTERM);
        return m_serve->finish(kDeadline);
    }

    std::unique_ptr<SimProcess> m_sim;
    std::uint16_t m_tcpPort = 0;
    std::uint16_t m_rtuPort = 0;
    std::unique_ptr<ChildProcess> m_serve;
};

TEST_F(Serve, MbpollAndPymodbusReadTheSensorThroughIt)
{
    start({"--fixed", "--to", "25.34", "--ta", "21.50"});
    const ProcessResult mbpoll = mbpollRead(m_tcpPort, 1);
    EXPECT_EQ(mbpoll.status, 0) << mbpoll.out << mbpoll.err;
    EXPECT_NE(mbpoll.out.find("[4]: \t2534"), std::string::npos) << mbpoll.out;

    for (const char* framing : {"tcp", "rtu"}) {
        SCOPED_TRACE(framing);
        const ProcessResult pymodbus =
            ChildProcess(pymodbusReader(framing == std::string("rtu") ? m_rtuPort : m_tcpPort, 1, framing, 1))
                .finish(kDeadline);
        EXPECT_EQ(pymodbus.status, 0) << pymodbus.out << pymodbus.err;
        EXPECT_NE(pymodbus.out.find("[0, 0, 95, 2534, 2150]"), std::string::npos) << pymodbus.out << pymodbus.err;
    }
    const ProcessResult run = stop();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("served 3 client requests on the bus; 0 clients closed"), std::string::npos) << run.err;
}

// Four clients, each asking its own sensor with its own transaction ids, at
// once: every answer comes to its asker with its transaction id, unit and
// its sensor's object temperature (the simulator puts each sensor 1.00 °C
// above the one before).
TEST_F(Serve, FourClientsAtOnceEachGetTheirOwnAnswers)
{
    start({"--fixed", "--to", "25.00", "--address", "1-4"});
    constexpr int kReads = 25;
    std::vector<int> good(4, 0);
    std::vector<std::string> wrong(4);
    std::vector<std::thread> clients;
    for (std::uint8_t unit = 1; unit <= 4; ++unit) {
        clients.emplace_back([&, unit] {
            const int fd = connectTo(m_tcpPort);
            for (int read = 0; read < kReads && fd >= 0; ++read) {
                const auto transaction = static_cast<std::uint16_t>(unit * 1000 + read);
                const Bytes answer = mbapExchange(fd, transaction, unit);
                const bool mine = answer.size() == 19 && (answer[0] << 8 | answer[1]) == transaction &&
                                  answer[6] == unit && answer[7] == 0x03 &&
                                  (answer[15] << 8 | answer[16]) == 2500 + 100 * (unit - 1);
                if (mine)
                    ++good[unit - 1];
                else if (wrong[unit - 1].empty())
                    wrong[unit - 1] = "read " + std::to_string(read) + ": " + std::to_string(answer.size()) + " bytes";
            }
            if (fd >= 0)
                ::close(fd);
        });
    }
    for (std::thread& client : clients)
        client.join();
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(good[i], kReads) << "client of unit " << i + 1 << ": " << wrong[i];
    const ProcessResult run = stop();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("served 100 client requests on the bus"), std::string::npos) << run.err;
}

// A sensor that does not answer is the gateway's 0x0B, after the bus was
// tried; an address outside --addresses is 0x0A without it.
TEST_F(Serve, AnswersInThePlaceOfASilentOrUnservedDevice)
{
    start({"--fixed", "--address", "1,2"}, {"--addresses", "1-2"});
    ASSERT_TRUE(m_sim->control("silent 2")) << m_sim->error();
    const int fd = connectTo(m_tcpPort);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(mbapExchange(fd, 0x0102, 2, 9), mbapFrame(0x0102, 2, Bytes{0x83, 0x0B}));
    EXPECT_EQ(mbapExchange(fd, 0x0103, 3, 9), mbapFrame(0x0103, 3, Bytes{0x83, 0x0A}));
    EXPECT_EQ(mbapExchange(fd, 0x0104, 1).size(), 19u);
    ::close(fd);
    const ProcessResult run = stop();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("served 2 client requests on the bus"), std::string::npos) << run.err;
}

// An answer the judge refuses (here every one: its CRC is spoilt) is not
// handed on as the line gave it, even to a client that could check the CRC
// itself: it is no answer from the device.
TEST_F(Serve, AnswerTheJudgeRefusesIsNeverPassedOn)
{
    start({"--fixed", "--bad-crc", "1"});
    const int fd = connectTo(m_rtuPort);
    ASSERT_GE(fd, 0);
    const Bytes request = readRegistersRequest(1, 0, 5);
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    EXPECT_EQ(receive(fd, 5, kDeadline), sealedFrame({1, 0x83, 0x0B}));
    ::close(fd);
    EXPECT_EQ(stop().status, 0);
}

// The bus behind a transparent gateway (the simulator's --listen): serve
// owns the stream as it owns a serial port, and a Modbus TCP client reads
// through both.
TEST(ServeStream, OwnsABusBehindAGateway)
{
    SimProcess gateway({"--fixed", "--to", "25.34", "--listen", "0"});
    ASSERT_TRUE(gateway.isRunning()) << gateway.error();
    const std::uint16_t port = freeLocalPort();
    ASSERT_NE(port, 0);
    ChildProcess serve(cliCommand({"--port", "rtu+tcp://127.0.0.1:" + std::to_string(gateway.listenPort()), "serve",
                                   "--listen", std::to_string(port)}));
    ASSERT_TRUE(serve.waitForError("serving Modbus TCP on", kDeadline)) << serve.finish(0ms).err;
    const ProcessResult mbpoll = mbpollRead(port, 1);
    EXPECT_EQ(mbpoll.status, 0) << mbpoll.out << mbpoll.err;
    EXPECT_NE(mbpoll.out.find("[4]: \t2534"), std::string::npos) << mbpoll.out;
    serve.signal(SIGTERM);
    EXPECT_EQ(serve.finish(kDeadline).status, 0);
}

struct TakenPortCase {
    const char* name;
    std::vector<std::string> arguments; // the taken port follows the last
};

class ListenPortTaken : public testing::TestWithParam<TakenPortCase> {};

// A port that cannot be listened on is a usage error said in one line before
// the serial port opens: with a port that is not there it is still exit 2,
// not 3; with the simulator's, the port is free for the next command.
TEST_P(ListenPortTaken, ExitsWith2BeforeTheSerialPortOpens)
{
    std::string failure;
    const int taken = openListeningSocket(ListenAddress{"127.0.0.1", 0}, failure);
    ASSERT_GE(taken, 0) << failure;
    const std::string port = std::to_string(listeningPort(taken));
    SimProcess sim({"--fixed"});
    ASSERT_TRUE(sim.isRunning()) << sim.error();
    for (const std::string& serialPort : {std::string("/dev/thermo-rtu-no-port"), sim.portPath()}) {
        SCOPED_TRACE(serialPort);
        std::vector<std::string> arguments{"--port", serialPort};
        arguments.insert(arguments.end(), GetParam().arguments.begin(), GetParam().arguments.end());
        arguments.push_back(port);
        const ProcessResult run = runCli(arguments);
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_EQ(linesOf(run.err), (std::vector<std::string>{"thermo-rtu-cli: cannot listen on 127.0.0.1:" + port +
                                                              ": Address already in use"}));
        EXPECT_EQ(run.out, "");
    }
    const ProcessResult read = runCli({"--port", sim.portPath(), "read"});
    EXPECT_EQ(read.status, 0) << read.err;
    ::close(taken);
}

INSTANTIATE_TEST_SUITE_P(Commands, ListenPortTaken,
                         testing::Values(TakenPortCase{"serve_modbus_tcp", {"serve", "--listen"}},
                                         TakenPortCase{"serve_rtu_after_a_free_one",
                                                       {"serve", "--listen", "0", "--listen-rtu"}},
                                         TakenPortCase{"watch_serve", {"watch", "--serve"}},
                                         TakenPortCase{"watch_serve_rtu", {"watch", "--serve-rtu"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The service's own reads go on while clients read through it: mbpoll once
// for a sensor the watch does not read, pymodbus again and again for the one
// it does; the log grows meanwhile, every read in it good.
TEST(WatchServe, ClientsReadThroughItWhileItsReadsGoOn)
{
    SimProcess sim({"--fixed", "--to", "25.34", "--address", "1,2"});
    ASSERT_TRUE(sim.isRunning()) << sim.error();
    ScratchFolder folder;
    ASSERT_TRUE(folder.made());
    const std::string log = folder.file("watch.csv");
    const std::uint16_t port = freeLocalPort();
    ASSERT_NE(port, 0);
    ChildProcess watch(cliCommand({"--port", sim.portPath(), "watch", "--address", "1", "--interval", "100", "--format",
                                   "csv", "--output", log, "--serve", std::to_string(port)}));
    ASSERT_TRUE(watch.waitForError("serving Modbus TCP on 127.0.0.1:" + std::to_string(port), kDeadline))
        << watch.finish(0ms).err;
    const auto recordsAtLeast = [&](std::size_t count) {
        return waitForFile(
            log, [&](const std::string& text) { return watchRecords(text).size() >= count; }, kDeadline);
    };
    ASSERT_TRUE(recordsAtLeast(2)) << fileContents(log);

    const ProcessResult mbpoll = mbpollRead(port, 2);
    EXPECT_EQ(mbpoll.status, 0) << mbpoll.out << mbpoll.err;
    EXPECT_NE(mbpoll.out.find("[4]: \t2634"), std::string::npos) << mbpoll.out;

    ChildProcess pymodbus(pymodbusReader(port, 1, "tcp", 1000000));
    ASSERT_TRUE(pymodbus.waitForOutput("read 10\n", kDeadline)) << pymodbus.finish(0ms).err;
    const std::size_t before = watchRecords(fileContents(log)).size();
    EXPECT_TRUE(recordsAtLeast(before + 3)) << fileContents(log);
    // The client was served all along.
    const std::string nowRead = "read " + std::to_string(10 * (1 + 3)) + "\n";
    EXPECT_TRUE(pymodbus.waitForOutput(nowRead, kDeadline));
    pymodbus.signal(SIGTERM);
    pymodbus.finish(kDeadline);

    watch.signal(SIGTERM);
    const ProcessResult run = watch.finish(kDeadline);
    EXPECT_EQ(run.status, 0) << run.err;
    for (const WatchRecord& record : watchRecords(fileContents(log))) {
        EXPECT_EQ(record.address, "1");
        EXPECT_EQ(record.verdict, "ok");
        EXPECT_EQ(record.to, "25.34");
    }
    EXPECT_NE(run.err.find("client requests on the bus; 0 clients closed"), std::string::npos) << run.err;
}

} // namespace

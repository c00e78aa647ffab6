// The serving core with the real simulator on its pseudo-terminal as the
// bus, and real clients on 127.0.0.1: mbpoll -m tcp, pymodbus, and sockets
// of our own where a test needs to see the bytes.

#include "gateway/bus_server.h"

#include "exchange/answer_assembly.h"
#include "exchange/request.h"
#include "modbus/mbap_frame.h"
#include "sim/sim_process.h"
#include "tests/support/child_process.h"
#include "tests/support/local_tcp_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Outcome = BusServer::BusOutcome;

// How long the simulated line may stay silent before a request counts as unanswered. It is far
// below kDeadline, so a client waiting for the gateway's exception about a silent device still
// gets it in time.
constexpr auto kAnswerWait = 300ms;
// An upper bound for waits that normally end much sooner; only a failing test spends all of it.
constexpr auto kDeadline = 10s;

// The bus as the command line's master will be, cut down: the simulator's
// port, drained before each request, the answer assembled by the judge's
// rules until whole or the wait is over.
class SimBus {
public:
    // O_NONBLOCK leaves the waiting to poll() in exchange(), so a read cannot hold the thread past
    // the answer wait. O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling
    // terminal.
    explicit SimBus(const std::string& path) : m_fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {}
    ~SimBus() { ::close(m_fd); }
    bool isOpen() const { return m_fd >= 0; }

    // Runs one request to its end before returning. Nothing here locks the descriptor, so two
    // threads must not be in this method at once: the second one's flush would throw away the
    // first one's answer.
    Outcome exchange(std::span<const std::uint8_t> request)
    {
        // Counted before anything is written, so an exchange that fails or gets no answer still
        // shows that the bus was touched.
        ++m_exchanges;
        ::tcflush(m_fd, TCIOFLUSH);
        // A partly written request is as useless to the device as none, so a short count is a port
        // failure too.
        if (::write(m_fd, request.data(), request.size()) != static_cast<ssize_t>(request.size()))
            return {Outcome::Kind::PortFailed, {}};
        AnswerAssembly answer(expectationFor(request));
        // One end time for the whole answer: bytes that trickle in do not extend the wait.
        const auto end = std::chrono::steady_clock::now() + kAnswerWait;
        while (!answer.complete()) {
            // Rounded up, because poll() takes whole milliseconds: with 0.4 ms left, rounding down
            // would give 0 and end the wait early.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd in{m_fd, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&in, 1, static_cast<int>(left.count())) <= 0)
                break;
            std::uint8_t buffer[256];
            const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
            // An empty or failed read adds nothing, and the loop goes on until the answer is whole
            // or the time is up.
            if (got > 0)
                answer.take(buffer, static_cast<std::uint32_t>(got));
        }
        // A partial answer is dropped: the caller gets either a whole frame or no bytes.
        if (!answer.complete())
            return {Outcome::Kind::NoAnswer, {}};
        return {Outcome::Kind::Answer, Bytes(answer.frame().begin(), answer.frame().end())};
    }

    int exchanges() const { return m_exchanges; }

private:
    int m_fd;
    // Atomic because the server's thread counts while the test's thread reads.
    std::atomic<int> m_exchanges{0};
};

// The server on a thread of its own, as `serve` runs it.
class RunningServer {
public:
    // Listens on the caller's thread before starting its own, so the ports and the outcome are
    // settled once the constructor returns. The bus is kept by reference and must outlive this
    // object.
    RunningServer(BusServer::Settings settings, SimBus& bus) : m_server(std::move(settings))
    {
        std::string failure;
        m_listening = m_server.listen(failure);
        m_failure = failure;
        if (!m_listening)
            return;
        m_thread = std::thread([this, &bus] {
            const auto exchange = [&](std::span<const std::uint8_t> request) { return bus.exchange(request); };
            // The flag is looked at between calls of serveFor(), each given 100 ms.
            while (!m_stopping)
                m_server.serveFor(100ms, exchange, m_stop);
        });
    }
    ~RunningServer()
    {
        // Set before the eventfd is written, so a loop that comes back from serveFor() because of
        // that write finds the flag and ends.
        m_stopping = true;
        // An eventfd takes writes of a 64-bit integer, hence the type.
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_stop, &one, sizeof one);
        // After a failed listen there is no thread to join. Otherwise the join has to come before
        // the eventfd is closed and m_server destroyed, as the thread uses both.
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_stop);
    }

    bool listening() const { return m_listening; }
    const std::string& failure() const { return m_failure; }
    BusServer& server() { return m_server; }

private:
    BusServer m_server;
    int m_stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::atomic<bool> m_stopping{false};
    // Plain members suffice here and for the failure text: both are written before the thread
    // starts, and the thread does not touch them.
    bool m_listening = false;
    std::string m_failure;
    std::thread m_thread;
};

void sendBytes(int fd, const Bytes& bytes)
{
    // MSG_NOSIGNAL turns a send to a closed connection into a failed assertion instead of a
    // SIGPIPE that ends the test program. The assertion leaves this function only, not the test
    // that called it.
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

// Whether the server closed the connection before the deadline.
bool closedByServer(int fd, std::chrono::milliseconds deadline = kDeadline)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd in{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&in, 1, static_cast<int>(left.count())) <= 0)
            return false;
        // Bytes the server sent before closing are read one at a time and dropped; only the end of
        // the stream matters.
        std::uint8_t byte;
        const ssize_t got = ::recv(fd, &byte, 1, 0);
        // Closing a socket that still holds unread input can reset the connection instead of
        // ending it in order, so both count as closed.
        if (got == 0 || (got < 0 && errno == ECONNRESET))
            return true;
    }
}

Bytes mbapRead(std::uint16_t transaction, std::uint8_t unit)
{
    // Five registers from 0 give an answer of 19 bytes over Modbus TCP (7 of header, function,
    // byte count, 10 of data) and 15 as an RTU frame (address, function, byte count, 10 of data, 2
    // of CRC). The tests' receive lengths follow from this.
    return mbapFromRtu(readRegistersRequest(unit, 0, 5), transaction);
}

class BusServerWithSim : public testing::Test {
protected:
    void start(const std::vector<std::string>& simArguments, BusServer::Settings settings = {})
    {
        m_sim = std::make_unique<SimProcess>(simArguments);
        ASSERT_TRUE(m_sim->isRunning()) << m_sim->error();
        m_bus = std::make_unique<SimBus>(m_sim->portPath());
        ASSERT_TRUE(m_bus->isOpen());
        // Only listeners the test left unset are filled in. Port 0 lets the system pick a free
        // one, so tests running side by side do not collide; tcpPort() and rtuPort() tell which it
        // was.
        if (!settings.modbusTcp)
            settings.modbusTcp = ListenAddress{"127.0.0.1", 0};
        if (!settings.rtuOverTcp)
            settings.rtuOverTcp = ListenAddress{"127.0.0.1", 0};
        m_server = std::make_unique<RunningServer>(std::move(settings), *m_bus);
        ASSERT_TRUE(m_server->listening()) << m_server->failure();
    }

    void TearDown() override
    {
        // The server goes first, since its thread may still be inside an exchange on the bus; then
        // the bus closes its end of the simulator's port.
        m_server.reset();
        m_bus.reset();
        m_sim.reset();
    }

    std::uint16_t tcpPort() { return m_server->server().modbusTcpPort(); }
    std::uint16_t rtuPort() { return m_server->server().rtuOverTcpPort(); }

    // What the simulator answers to a read of `unit` on its own line.
    Bytes directAnswer(std::uint8_t unit) { return m_bus->exchange(readRegistersRequest(unit, 0, 5)).answer; }

    std::unique_ptr<SimProcess> m_sim;
    std::unique_ptr<SimBus> m_bus;
    std::unique_ptr<RunningServer> m_server;
};

TEST_F(BusServerWithSim, MbpollAndPymodbusReadThroughIt)
{
    start({"--fixed", "--to", "25.34"});
    const ProcessResult mbpoll = ChildProcess({"mbpoll", "-m", "tcp", "-a", "1", "-r", "1", "-c", "5", "-t", "4", "-1",
                                               "-o", "1", "-p", std::to_string(tcpPort()), "127.0.0.1"})
                                     .finish(kDeadline);
    EXPECT_EQ(mbpoll.status, 0) << mbpoll.out << mbpoll.err;
    // mbpoll numbers registers from 1, so its [4] is register 3 counted from 0, where 25.34
    // degrees stand as 2534 hundredths.
    EXPECT_NE(mbpoll.out.find("[4]: \t2534"), std::string::npos) << mbpoll.out;

    // sys.exit() with a text prints it to stderr and exits with status 1, so a failed connection
    // or an error answer shows up in the status check below.
    const char* script = R"(
import sys
from pymodbus.client import ModbusTcpClient
client = ModbusTcpClient("127.0.0.1", port=int(sys.argv[1]), timeout=2, retries=0)
if not client.connect():
    sys.exit("no connection")
answer = client.read_holding_registers(0, 5, slave=1)
client.close()
if answer.isError():
    sys.exit(str(answer))
print(answer.registers)
)";
    const ProcessResult pymodbus =
        ChildProcess({"/usr/bin/python3", "-c", script, std::to_string(tcpPort())}).finish(kDeadline);
    EXPECT_EQ(pymodbus.status, 0) << pymodbus.out << pymodbus.err;
    // The pattern stops after the fourth register and leaves the fifth open.
    EXPECT_NE(pymodbus.out.find("[0, 0, 95, 2534,"), std::string::npos) << pymodbus.out << pymodbus.err;
}

// Four clients, each with its own sensor and transaction ids, fire at once:
// every answer goes to its asker with its own transaction id, and holds its
// sensor's values.
TEST_F(BusServerWithSim, FourClientsAtOnceEachGetItsOwnAnswers)
{
    start({"--fixed", "--address", "1-4"});
    std::vector<Bytes> expected;
    // Asked directly before any client connects, while the server's thread has no reason to use
    // the bus.
    for (std::uint8_t unit = 1; unit <= 4; ++unit)
        expected.push_back(directAnswer(unit));
    ASSERT_NE(expected[0], expected[1]);

    constexpr int kRounds = 20;
    std::vector<std::thread> clients;
    // Each client thread changes only its own element, and the totals are read after the joins, so
    // no lock is needed.
    std::vector<int> wrong(4, 0);
    std::vector<int> good(4, 0);
    for (std::uint8_t unit = 1; unit <= 4; ++unit) {
        // The unit is captured by value because the loop goes on changing it; what is captured by
        // reference lives until the joins.
        clients.emplace_back([&, unit] {
            const int fd = connectTo(tcpPort());
            for (int round = 0; round < kRounds; ++round) {
                // The ids of different clients cannot overlap: unit 3 uses 3000 to 3019, unit 4
                // uses 4000 to 4019. An answer sent to the wrong client therefore differs in its
                // header too.
                const auto transaction = static_cast<std::uint16_t>(unit * 1000 + round);
                const Bytes request = mbapRead(transaction, unit);
                // Leaving early is not lost: the count of good rounds then falls short of kRounds.
                if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
                    break;
                const Bytes& rtu = expected[unit - 1];
                // Of the 15-byte RTU frame, the 12 bytes after the address and before the CRC are
                // the PDU, which is what goes behind the Modbus TCP header.
                const Bytes want = mbapFrame(transaction, unit, std::span(rtu).subspan(1, rtu.size() - 3));
                (receive(fd, want.size(), kDeadline) == want ? good : wrong)[unit - 1]++;
            }
            ::close(fd);
        });
    }
    for (std::thread& client : clients)
        client.join();
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(good[i], kRounds) << "client of unit " << i + 1;
        EXPECT_EQ(wrong[i], 0) << "client of unit " << i + 1;
    }
}

TEST_F(BusServerWithSim, RtuClientGetsTheFrameAsTheLineGaveIt)
{
    start({"--fixed"});
    const Bytes expected = directAnswer(1);
    const int rtu = connectTo(rtuPort());
    sendBytes(rtu, readRegistersRequest(1, 0, 5));
    // Compared whole, address and CRC included.
    EXPECT_EQ(receive(rtu, 15, kDeadline), expected);
    ::close(rtu);
}

struct ExceptionCase {
    const char* name;
    std::vector<std::uint8_t> addresses; // the server's list; empty: any
    std::uint8_t unit;
    std::uint8_t code;
    // Whether the request is expected to reach the line at all, or be answered by the gateway
    // alone.
    bool busTouched;
};

class BusServerExceptions : public BusServerWithSim, public testing::WithParamInterface<ExceptionCase> {};

// directAnswer() shares the bus with the server's thread: it is only called
// while no client has a request under way.

// Over both framings: the gateway's own exception, with the request's
// function and (Modbus TCP) transaction id and unit.
TEST_P(BusServerExceptions, AnswerInThePlaceOfTheDevice)
{
    const ExceptionCase& c = GetParam();
    BusServer::Settings settings;
    settings.addresses = c.addresses;
    start({"--fixed", "--address", "1"}, settings);
    const int exchangesBefore = m_bus->exchanges();

    const int tcp = connectTo(tcpPort());
    sendBytes(tcp, mbapRead(0x4242, c.unit));
    // Nine bytes: 7 of header, then the function with its top bit set (0x03 becomes 0x83) and the
    // exception code.
    EXPECT_EQ(receive(tcp, 9, kDeadline), mbapFrame(0x4242, c.unit, Bytes{0x83, c.code}));
    ::close(tcp);

    const int rtu = connectTo(rtuPort());
    sendBytes(rtu, readRegistersRequest(c.unit, 0, 5));
    EXPECT_EQ(receive(rtu, 5, kDeadline), sealedFrame({c.unit, 0x83, c.code}));
    ::close(rtu);

    // Checks only whether the count moved, not by how much, after the requests over both framings.
    EXPECT_EQ(m_bus->exchanges() != exchangesBefore, c.busTouched);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BusServerExceptions,
    testing::Values(ExceptionCase{"silent_device_is_0x0B", {}, 5, BusServer::kTargetNoResponse, true},
                    ExceptionCase{"broadcast_address_is_0x0A", {}, 0, BusServer::kPathUnavailable, false},
                    ExceptionCase{"address_above_247_is_0x0A", {}, 248, BusServer::kPathUnavailable, false},
                    ExceptionCase{"address_outside_the_list_is_0x0A", {1, 2}, 3, BusServer::kPathUnavailable, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct MisbehaviourCase {
    const char* name;
    bool rtu;
    Bytes bytes;
};

class BusServerMisbehaviour : public BusServerWithSim, public testing::WithParamInterface<MisbehaviourCase> {};

// The misbehaving client is closed; another one, connected all along, reads
// on as if nothing happened.
TEST_P(BusServerMisbehaviour, ClosesTheClientAloneOthersGoOn)
{
    start({"--fixed"});
    const Bytes rtu = directAnswer(1);
    const MisbehaviourCase& c = GetParam();
    // Connected before the culprit, so it is there while the other connection is being closed.
    const int bystander = connectTo(tcpPort());
    const int culprit = connectTo(c.rtu ? rtuPort() : tcpPort());
    sendBytes(culprit, c.bytes);
    EXPECT_TRUE(closedByServer(culprit));
    ::close(culprit);

    sendBytes(bystander, mbapRead(7, 1));
    EXPECT_EQ(receive(bystander, 19, kDeadline), mbapFrame(7, 1, std::span(rtu).subspan(1, rtu.size() - 3)));
    // Read while the bystander is still connected, so the one closed client can only be the
    // culprit.
    EXPECT_EQ(m_server->server().clientsClosed(), 1u);
    ::close(bystander);
}

Bytes withProtocol(Bytes frame, std::uint8_t protocolLow)
{
    // Bytes 2 and 3 of the header are the protocol id, high byte first, which is 0 for Modbus.
    frame[3] = protocolLow;
    return frame;
}

Bytes withLength(Bytes frame, std::uint16_t length)
{
    // Bytes 4 and 5 are the length, high byte first. It counts the unit id and the PDU, at most 1
    // + 253 = 254, so 255 is the first value too long, and 0 leaves no room even for the unit id.
    frame[4] = static_cast<std::uint8_t>(length >> 8);
    frame[5] = static_cast<std::uint8_t>(length);
    return frame;
}

Bytes withBadCrc(Bytes frame)
{
    // Flipping every bit of the last byte gives a different CRC whatever the right one was.
    frame.back() ^= 0xFF;
    return frame;
}

// In the text case the letters fall where an RTU frame has its address and function: 'G' is read
// as address 0x47 and 'E' as function 0x45.
INSTANTIATE_TEST_SUITE_P(
    Clients, BusServerMisbehaviour,
    testing::Values(MisbehaviourCase{"mbap_other_protocol", false, withProtocol(mbapRead(1, 1), 1)},
                    MisbehaviourCase{"mbap_longer_than_any_frame", false, withLength(mbapRead(1, 1), 255)},
                    MisbehaviourCase{"mbap_of_no_length", false, withLength(mbapRead(1, 1), 0)},
                    MisbehaviourCase{"rtu_bad_crc", true, withBadCrc(readRegistersRequest(1, 0, 5))},
                    MisbehaviourCase{"rtu_unknown_function", true, Bytes{0x01, 0x2B, 0x0E, 0x01, 0x00}},
                    MisbehaviourCase{"text", true, Bytes{'G', 'E', 'T', ' ', '/', '\r', '\n'}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BusServerWithSim, IdleClientClosedBusyOneKept)
{
    BusServer::Settings settings;
    settings.clientIdle = 300ms;
    start({"--fixed"}, settings);
    const int idle = connectTo(tcpPort());
    const int busy = connectTo(tcpPort());
    // The busy client asks more often than the idle limit, for longer than it.
    const auto until = std::chrono::steady_clock::now() + 900ms;
    std::uint16_t transaction = 0;
    while (std::chrono::steady_clock::now() < until) {
        sendBytes(busy, mbapRead(++transaction, 1));
        // Waiting for each answer spaces the requests by one exchange with the simulator, which
        // has to stay under the 300 ms limit for this client to count as busy.
        ASSERT_EQ(receive(busy, 19, kDeadline).size(), 19u);
    }
    EXPECT_TRUE(closedByServer(idle, 0ms) || closedByServer(idle));
    sendBytes(busy, mbapRead(++transaction, 1));
    EXPECT_EQ(receive(busy, 19, kDeadline).size(), 19u);
    ::close(idle);
    ::close(busy);
}

TEST_F(BusServerWithSim, ClientPastTheMostIsClosedAtOnce)
{
    BusServer::Settings settings;
    settings.maxClients = 2;
    start({"--fixed"}, settings);
    const int first = connectTo(tcpPort());
    // One client on each listener, so the limit of two is shown to hold for both together rather
    // than for each port.
    const int second = connectTo(rtuPort());
    // Both served: the server has taken them before the third comes.
    sendBytes(first, mbapRead(1, 1));
    ASSERT_EQ(receive(first, 19, kDeadline).size(), 19u);
    sendBytes(second, readRegistersRequest(1, 0, 5));
    ASSERT_EQ(receive(second, 15, kDeadline).size(), 15u);
    const int third = connectTo(tcpPort());
    EXPECT_TRUE(closedByServer(third));
    EXPECT_EQ(m_server->server().clientsRefused(), 1u);
    // The refusal must not have cost a client that was already being served.
    sendBytes(first, mbapRead(2, 1));
    EXPECT_EQ(receive(first, 19, kDeadline).size(), 19u);
    for (const int fd : {first, second, third})
        ::close(fd);
}

// Two servers, each with its own bus, on ports the system picked: each
// client reaches its own server's sensor.
TEST(BusServer, TwoServersEachServeTheirOwnBus)
{
    SimProcess coolSim({"--fixed", "--to", "10"});
    SimProcess warmSim({"--fixed", "--to", "20"});
    ASSERT_TRUE(coolSim.isRunning()) << coolSim.error();
    ASSERT_TRUE(warmSim.isRunning()) << warmSim.error();
    SimBus coolBus(coolSim.portPath());
    SimBus warmBus(warmSim.portPath());
    // Declared after the buses, so the servers are destroyed first and their threads have ended
    // before the descriptors they use are closed.
    RunningServer cool({ListenAddress{"127.0.0.1", 0}, std::nullopt, {}, 60s, 16}, coolBus);
    RunningServer warm({ListenAddress{"127.0.0.1", 0}, std::nullopt, {}, 60s, 16}, warmBus);
    ASSERT_TRUE(cool.listening()) << cool.failure();
    ASSERT_TRUE(warm.listening()) << warm.failure();
    ASSERT_NE(cool.server().modbusTcpPort(), warm.server().modbusTcpPort());
    for (const auto& [server, objectTemperature] : {std::pair{&cool, 1000}, std::pair{&warm, 2000}}) {
        const int fd = connectTo(server->server().modbusTcpPort());
        sendBytes(fd, mbapRead(1, 1));
        const Bytes answer = receive(fd, 19, kDeadline);
        // Must hold before bytes 15 and 16 are indexed. The data begins at 7 + 2 = 9 and three
        // registers take 6 bytes, so register 3 begins at 15; 10 degrees arrive as 0x03 0xE8,
        // which is 1000.
        ASSERT_EQ(answer.size(), 19u);
        // Register 3, the object temperature, after the header, function and byte count.
        EXPECT_EQ(answer[15] << 8 | answer[16], objectTemperature);
        ::close(fd);
    }
}

TEST(BusServer, PortInUseRefusedWithItsAddress)
{
    BusServer first({ListenAddress{"127.0.0.1", 0}, std::nullopt, {}, 60s, 16});
    std::string failure;
    ASSERT_TRUE(first.listen(failure)) << failure;
    // Asks for the taken port on its other listener, while the first server is alive and holding
    // it.
    BusServer second({std::nullopt, ListenAddress{"127.0.0.1", first.modbusTcpPort()}, {}, 60s, 16});
    EXPECT_FALSE(second.listen(failure));
    // rfind() from position 0 can match only at the start, so this is a prefix check; the system's
    // reason after the address is left open.
    EXPECT_EQ(failure.rfind("127.0.0.1:" + std::to_string(first.modbusTcpPort()) + ": ", 0), 0u) << failure;
}

} // namespace

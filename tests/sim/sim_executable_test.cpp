#include "sim/sim_process.h"

#include "line_support.h"
#include "tests/support/pty_line_speed.h"
#include "tests/support/pty_pair.h"
#include "version.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Only against hangs: every answer here comes within milliseconds.
constexpr auto kDeadline = 5000ms;

const std::vector<std::string> kExampleDevice{"--fixed", "--to", "25.34", "--ta", "-1"};

std::vector<std::string> exampleDeviceWith(const std::vector<std::string>& more)
{
    std::vector<std::string> arguments = kExampleDevice;
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
}

class SimOnItsPty : public testing::Test {
protected:
    // The port opened at `speed`, the simulator's own unless it is given
    // another --baud.
    void start(const std::vector<std::string>& arguments, speed_t speed = B9600)
    {
        m_sim = std::make_unique<SimProcess>(arguments);
        ASSERT_TRUE(m_sim->isRunning()) << m_sim->error();
        m_port = std::make_unique<PortEnd>(m_sim->portPath(), speed);
        ASSERT_TRUE(m_port->isOpen()) << "cannot open " << m_sim->portPath();
    }

    void TearDown() override
    {
        m_port.reset();
        m_sim.reset();
    }

    std::unique_ptr<SimProcess> m_sim;
    std::unique_ptr<PortEnd> m_port;
};

TEST_F(SimOnItsPty, PrintsItsPortAndAnswersARead)
{
    start(kExampleDevice);
    EXPECT_EQ(m_sim->portPath().rfind("/dev/pts/", 0), 0u) << m_sim->portPath();
    ASSERT_TRUE(m_port->send(kReadAllRequest));
    EXPECT_EQ(m_port->receive(kReadAllAnswer.size(), kDeadline), kReadAllAnswer);
    EXPECT_EQ(m_sim->stop(), 0) << "SIGTERM ends it cleanly";
}

TEST_F(SimOnItsPty, EndsCleanlyOnSigint)
{
    start(kExampleDevice);
    ASSERT_EQ(::kill(m_sim->pid(), SIGINT), 0);
    EXPECT_EQ(m_sim->stop(), 0);
}

// The simulator keeps the pty's far side open itself: when the program on
// the port closes it, the line must not hang up and end the simulator.
TEST_F(SimOnItsPty, PortCanBeClosedAndOpenedAgain)
{
    start(kExampleDevice);
    m_port.reset();
    const int exitWatch = static_cast<int>(::syscall(SYS_pidfd_open, m_sim->pid(), 0));
    ASSERT_GE(exitWatch, 0);
    pollfd exited{exitWatch, POLLIN, 0};
    EXPECT_EQ(::poll(&exited, 1, 200), 0) << "the simulator ended when the port closed";
    ::close(exitWatch);

    m_port = std::make_unique<PortEnd>(m_sim->portPath(), B9600);
    ASSERT_TRUE(m_port->isOpen());
    ASSERT_TRUE(m_port->send(kReadAllRequest));
    EXPECT_EQ(m_port->receive(kReadAllAnswer.size(), kDeadline), kReadAllAnswer);
}

TEST_F(SimOnItsPty, WriteIsReadBack)
{
    start(kExampleDevice);
    const Bytes write{0x01, 0x06, 0x00, 0x02, 0x00, 0x64, 0x29, 0xE1};
    ASSERT_TRUE(m_port->send(write));
    EXPECT_EQ(m_port->receive(write.size(), kDeadline), write);
    ASSERT_TRUE(m_port->send(sealed({0x01, 0x03, 0x00, 0x02, 0x00, 0x01})));
    EXPECT_EQ(m_port->receive(7, kDeadline), sealed({0x01, 0x03, 0x02, 0x00, 0x64}));
}

// Like a master after a timeout, the request is sent again until answered:
// junk and a partial frame cost at most one frame gap.
TEST_F(SimOnItsPty, JunkAndPartialFramesDoNotWedgeIt)
{
    start(kExampleDevice);
    ASSERT_TRUE(m_port->send(Bytes(300, 0x55)));
    ASSERT_TRUE(m_port->send({0x01, 0x03, 0x00}));
    const auto end = std::chrono::steady_clock::now() + kDeadline;
    Bytes answer;
    while (answer.empty() && std::chrono::steady_clock::now() < end) {
        ASSERT_TRUE(m_port->send(kReadAllRequest));
        answer = m_port->receive(kReadAllAnswer.size(), 100ms);
    }
    EXPECT_EQ(answer, kReadAllAnswer);
}

// Behind a USB adapter a request may come in two pieces further apart than
// the frame gap; its length, not the silence, says when it is complete.
TEST_F(SimOnItsPty, RequestInTwoPiecesFarApartIsAnswered)
{
    start(kExampleDevice);
    ASSERT_TRUE(m_port->send(Bytes(kReadAllRequest.begin(), kReadAllRequest.begin() + 3)));
    EXPECT_TRUE(m_port->receive(1, 50ms).empty()) << "answered a partial request";
    ASSERT_TRUE(m_port->send(Bytes(kReadAllRequest.begin() + 3, kReadAllRequest.end())));
    EXPECT_EQ(m_port->receive(kReadAllAnswer.size(), kDeadline), kReadAllAnswer);
}

// The simulator sends no byte before its time in its schedule, and it takes
// the request's first byte no earlier than it was written. So the first
// answer byte cannot arrive before the 8 request characters, the
// 3.5-character turnaround and its own character have passed since the
// write: a bound that follows from the schedule, with nothing to tune. How
// much later the byte comes depends on the machine and is not checked.
TEST_F(SimOnItsPty, PacedAnswerBeginsAfterTheTurnaround)
{
    start(exampleDeviceWith({"--pace", "--baud", "1200"}), B1200);
    constexpr std::chrono::nanoseconds kCharacter1200{9'166'666};
    constexpr std::chrono::nanoseconds kTurnaround1200{32'083'333};
    const auto written = std::chrono::steady_clock::now();
    ASSERT_TRUE(m_port->send(kReadAllRequest));
    Bytes received = m_port->receive(1, kDeadline);
    const auto firstByteArrived = std::chrono::steady_clock::now();
    ASSERT_FALSE(received.empty());
    EXPECT_GE(firstByteArrived - written, kCharacter1200 * 8 + kTurnaround1200 + kCharacter1200);
    received = joined(received, m_port->receive(kReadAllAnswer.size() - received.size(), kDeadline));
    EXPECT_EQ(received, kReadAllAnswer);
}

// A master scanning speeds: what it sends at another speed is garbled on a
// real line, so the simulator neither answers nor acts on it.
TEST_F(SimOnItsPty, AnswersOnlyWhileThePortIsAtItsSpeed)
{
    start(kExampleDevice, B9600);
    const Bytes readEmissivity = sealed({0x01, 0x03, 0x00, 0x02, 0x00, 0x01});
    const Bytes emissivity95 = sealed({0x01, 0x03, 0x02, 0x00, 0x5F});
    ASSERT_TRUE(m_port->send(readEmissivity));
    EXPECT_EQ(m_port->receive(emissivity95.size(), kDeadline), emissivity95);

    ASSERT_TRUE(m_port->setSpeed(B19200));
    ASSERT_TRUE(m_port->send(sealed({0x01, 0x06, 0x00, 0x02, 0x00, 0x2A})));
    EXPECT_TRUE(m_port->receive(1, 200ms).empty()) << "answered at 19200 bit/s";

    ASSERT_TRUE(m_port->setSpeed(B9600));
    ASSERT_TRUE(m_port->send(readEmissivity));
    EXPECT_EQ(m_port->receive(emissivity95.size(), kDeadline), emissivity95) << "the write at 19200 was applied";
}

// The stop bits likewise: a device that waits for two takes a character that
// follows after one for a framing error, and one that waits for one would
// take a master's second for idle line only by luck of timing.
TEST_F(SimOnItsPty, AnswersOnlyWhileThePortHasItsStopBits)
{
    start(exampleDeviceWith({"--stop-bits", "1"}), B9600);
    const Bytes readEmissivity = sealed({0x01, 0x03, 0x00, 0x02, 0x00, 0x01});
    const Bytes emissivity95 = sealed({0x01, 0x03, 0x02, 0x00, 0x5F});
    ASSERT_TRUE(m_port->send(readEmissivity));
    EXPECT_TRUE(m_port->receive(1, 200ms).empty()) << "answered at 2 stop bits";

    ASSERT_TRUE(m_port->setStopBits(1));
    ASSERT_TRUE(m_port->send(readEmissivity));
    EXPECT_EQ(m_port->receive(emissivity95.size(), kDeadline), emissivity95);
}

// A master that sets nothing finds the port framed as the simulator is.
TEST(SimPortFraming, PortStartsWithTheSimulatorsStopBits)
{
    SimProcess sim(exampleDeviceWith({"--stop-bits", "1"}));
    ASSERT_TRUE(sim.isRunning()) << sim.error();
    const int port = ::open(sim.portPath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(port, 0);
    termios settings{};
    ASSERT_EQ(::tcgetattr(port, &settings), 0);
    ::close(port);
    EXPECT_EQ(settings.c_cflag & CSTOPB, 0u);
}

struct SpeedCase {
    const char* name;
    const char* baud; // the simulator's
    speed_t portSpeed;
    bool answers;
};

class SpeedsOnThePty : public SimOnItsPty, public testing::WithParamInterface<SpeedCase> {};

TEST_P(SpeedsOnThePty, AnswersWithinTwoPercent)
{
    start(exampleDeviceWith({"--baud", GetParam().baud}), GetParam().portSpeed);
    ASSERT_TRUE(m_port->send(kReadAllRequest));
    if (GetParam().answers)
        EXPECT_EQ(m_port->receive(kReadAllAnswer.size(), kDeadline), kReadAllAnswer);
    else
        EXPECT_TRUE(m_port->receive(1, 200ms).empty());
}

INSTANTIATE_TEST_SUITE_P(Simulator, SpeedsOnThePty,
                         testing::Values(SpeedCase{"own_speed_115200", "115200", B115200, true},
                                         SpeedCase{"port_at_9600_sim_at_9700", "9700", B9600, true},
                                         SpeedCase{"port_at_9600_sim_at_9900", "9900", B9600, false},
                                         SpeedCase{"port_at_19200_sim_at_9600", "9600", B19200, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A master that sets no speed finds the port at the simulator's own, a
// non-standard one included.
TEST(SimPortSpeed, PortStartsAtTheSimulatorsSpeed)
{
    SimProcess sim(exampleDeviceWith({"--baud", "9700"}));
    ASSERT_TRUE(sim.isRunning()) << sim.error();
    const int port = ::open(sim.portPath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(port, 0) << sim.portPath();
    EXPECT_EQ(ptyLineSpeed(port), 9700u);
    ::close(port);
}

TEST_F(SimOnItsPty, SilentNeverAnswers)
{
    start(exampleDeviceWith({"--silent"}));
    ASSERT_TRUE(m_port->send(kReadAllRequest));
    EXPECT_TRUE(m_port->receive(1, 300ms).empty());
}

Bytes repeatedAnswer(std::size_t total)
{
    Bytes bytes;
    for (std::size_t i = 0; i < total; ++i)
        bytes.push_back(kReadAllAnswer[i % kReadAllAnswer.size()]);
    return bytes;
}

Bytes withBadCrc(Bytes answer)
{
    answer.back() ^= 0xFF;
    return answer;
}

struct LineCase {
    const char* name;
    std::vector<std::string> arguments; // after those of the example device
    std::vector<Bytes> requests;
    Bytes received;
    speed_t portSpeed = B9600;
};

class FaultModesOnThePty : public SimOnItsPty, public testing::WithParamInterface<LineCase> {};

TEST_P(FaultModesOnThePty, BytesReceived)
{
    start(exampleDeviceWith(GetParam().arguments), GetParam().portSpeed);
    for (const Bytes& request : GetParam().requests)
        ASSERT_TRUE(m_port->send(request));
    const Bytes received = m_port->receive(GetParam().received.size(), kDeadline);
    EXPECT_EQ(received, GetParam().received) << "got " << hexText(received);
}

INSTANTIATE_TEST_SUITE_P(
    Simulator, FaultModesOnThePty,
    testing::Values(
        LineCase{"delay", {"--delay", "200"}, {kReadAllRequest}, kReadAllAnswer},
        LineCase{"split_into_bursts", {"--split", "4:30"}, {kReadAllRequest}, kReadAllAnswer},
        LineCase{"stray_byte", {"--stray"}, {kReadAllRequest}, joined({0xFF}, kReadAllAnswer)},
        LineCase{"other_address",
                 {"--other-address"},
                 {kReadAllRequest},
                 sealed({0x02, 0x03, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x5F, 0x09, 0xE6, 0xFF, 0x9C})},
        LineCase{"bad_crc_every_second_answer",
                 {"--bad-crc", "2"},
                 {kReadAllRequest, kReadAllRequest},
                 joined(kReadAllAnswer, withBadCrc(kReadAllAnswer))},
        LineCase{"paced_at_9600", {"--pace"}, {kReadAllRequest}, kReadAllAnswer},
        LineCase{"paced_at_1200", {"--pace", "--baud", "1200"}, {kReadAllRequest}, kReadAllAnswer, B1200},
        LineCase{"flood_after_the_first_answer", {"--flood", "5000"}, {kReadAllRequest}, repeatedAnswer(15 + 5000)},
        LineCase{"device_address_17",
                 {"--address", "17"},
                 {kReadAllRequest, sealed({0x11, 0x03, 0x00, 0x02, 0x00, 0x01})},
                 sealed({0x11, 0x03, 0x02, 0x00, 0x5F})}),
    [](const auto& info) { return std::string(info.param.name); });

// Several sensors on one port: each answers at its own address with its own
// values (TO 1.00 and TA 0.10 degree above the one listed before it), a write
// reaches only the sensor addressed, a broadcast every one, answered by none.
TEST_F(SimOnItsPty, SeveralSensorsShareThePort)
{
    start(exampleDeviceWith({"--address", "1,$02,7"}));
    ASSERT_TRUE(m_port->send(kReadAllRequest));
    EXPECT_EQ(m_port->receive(kReadAllAnswer.size(), kDeadline), kReadAllAnswer);
    ASSERT_TRUE(m_port->send(sealed({0x02, 0x03, 0x00, 0x03, 0x00, 0x02})));
    EXPECT_EQ(m_port->receive(9, kDeadline), sealed({0x02, 0x03, 0x04, 0x0A, 0x4A, 0xFF, 0xA6}));
    ASSERT_TRUE(m_port->send(sealed({0x07, 0x03, 0x00, 0x03, 0x00, 0x02})));
    EXPECT_EQ(m_port->receive(9, kDeadline), sealed({0x07, 0x03, 0x04, 0x0A, 0xAE, 0xFF, 0xB0}));
    ASSERT_TRUE(m_port->send(sealed({0x03, 0x03, 0x00, 0x03, 0x00, 0x02})));
    EXPECT_TRUE(m_port->receive(1, 200ms).empty()) << "answered for address 3";

    const Bytes write7 = sealed({0x07, 0x06, 0x00, 0x02, 0x00, 0x07});
    ASSERT_TRUE(m_port->send(write7));
    EXPECT_EQ(m_port->receive(write7.size(), kDeadline), write7);
    ASSERT_TRUE(m_port->send(sealed({0x00, 0x06, 0x00, 0x01, 0x12, 0x34})));
    EXPECT_TRUE(m_port->receive(1, 200ms).empty()) << "answered a broadcast";
    const std::vector<std::pair<std::uint8_t, std::uint8_t>> emissivities{{1, 0x5F}, {2, 0x5F}, {7, 0x07}};
    for (const auto& [address, emissivity] : emissivities) {
        ASSERT_TRUE(m_port->send(sealed({address, 0x03, 0x00, 0x01, 0x00, 0x02})));
        EXPECT_EQ(m_port->receive(9, kDeadline), sealed({address, 0x03, 0x04, 0x12, 0x34, 0x00, emissivity}))
            << "sensor " << int(address);
    }
}

// A serial device named on the command line: here the near side of a pty
// pair standing in for a serial adapter, whose far side plays the master.
TEST(SimOnADevice, ServesTheDeviceItIsGiven)
{
    PtyPair line;
    SimProcess sim(exampleDeviceWith({line.portPath()}));
    ASSERT_TRUE(sim.isRunning()) << sim.error();
    EXPECT_EQ(sim.portPath(), line.portPath());
    EXPECT_EQ(line.lineSpeed(), 9600u);
    EXPECT_NE(line.lineSettings().c_cflag & CSTOPB, 0u) << "two stop bits";
    ASSERT_TRUE(line.writeFar(kReadAllRequest));
    EXPECT_EQ(line.readFar(kReadAllAnswer.size(), kDeadline), kReadAllAnswer);
    EXPECT_EQ(sim.stop(), 0);
}

TEST(SimCommandLine, HelpListsEveryOption)
{
    const CommandResult result = runCommand({SimProcess::executablePath(), "--help"}, kDeadline);
    EXPECT_EQ(result.status, 0);
    for (const char* option :
         {"--address", "--baud", "--emissivity", "--to", "--ta", "--fixed", "--delay", "--split", "--bad-crc", "--silent",
          "--stray", "--other-address", "--flood", "--pace", "--control", "--link", "--version", "silent LIST",
          "vanish LIST", "answer LIST", "vanish-port", "restore-port"})
        EXPECT_NE(result.output.find(option), std::string::npos) << option;
}

TEST(SimCommandLine, VersionIsTheProjectsOwn)
{
    const CommandResult result = runCommand({SimProcess::executablePath(), "--version"}, kDeadline);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, std::string("thermo-rtu-sim ") + kThermoVersion + "\n");
}

TEST(SimCommandLine, BadOptionEndsItBeforeItPrintsAPort)
{
    SimProcess sim({"--address", "0"});
    EXPECT_FALSE(sim.isRunning());
    EXPECT_NE(sim.error().find("status 2"), std::string::npos) << sim.error();
}

} // namespace

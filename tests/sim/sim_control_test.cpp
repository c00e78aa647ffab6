// thermo-rtu-sim changed while it runs, through its control FIFO: sensors
// that fall silent or vanish, and a port that is unplugged and plugged in
// again behind a fixed link.

#include "sim/sim_process.h"

#include "line_support.h"
#include "tests/support/child_process.h"
#include "tests/support/pty_pair.h"
#include "tests/support/scratch_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Only against hangs: every answer here comes within milliseconds.
constexpr auto kDeadline = 5000ms;
// Long enough for an answer that would come to have come.
constexpr auto kNoAnswer = 200ms;

const std::vector<std::string> kTwoSensors{"--fixed", "--address", "1,2"};

Bytes readEmissivity(std::uint8_t address)
{
    return sealed({address, 0x03, 0x00, 0x02, 0x00, 0x01});
}

Bytes writeEmissivity(std::uint8_t address, std::uint8_t value)
{
    return sealed({address, 0x06, 0x00, 0x02, 0x00, value});
}

Bytes emissivityAnswer(std::uint8_t address, std::uint8_t value)
{
    return sealed({address, 0x03, 0x02, 0x00, value});
}

bool pathExists(const std::string& path)
{
    struct stat there {};
    return ::lstat(path.c_str(), &there) == 0;
}

class SimUnderControl : public testing::Test {
protected:
    void start(std::vector<std::string> arguments)
    {
        m_sim = std::make_unique<SimProcess>(std::move(arguments));
        ASSERT_TRUE(m_sim->isRunning()) << m_sim->error();
        openPort();
    }

    void openPort()
    {
        m_port = std::make_unique<PortEnd>(m_sim->portPath(), B9600);
        ASSERT_TRUE(m_port->isOpen()) << "cannot open " << m_sim->portPath();
    }

    Bytes exchange(const Bytes& request, std::size_t answerLength, std::chrono::milliseconds deadline = kDeadline)
    {
        EXPECT_TRUE(m_port->send(request));
        return m_port->receive(answerLength, deadline);
    }

    void TearDown() override
    {
        m_port.reset();
        m_sim.reset();
    }

    std::unique_ptr<SimProcess> m_sim;
    std::unique_ptr<PortEnd> m_port;
};

struct AwayCase {
    const char* name;
    const char* command; // sends sensor 2 away
    bool appliesWrites;  // while away
};

class SensorAway : public SimUnderControl, public testing::WithParamInterface<AwayCase> {};

// Sensor 2 is sent away and written to; sensor 1 goes on answering. Back,
// sensor 2 shows whether the write reached it.
TEST_P(SensorAway, OnlyThatSensorStopsAnswering)
{
    start(kTwoSensors);
    ASSERT_TRUE(m_sim->control(GetParam().command + std::string(" 2"))) << m_sim->error();

    EXPECT_TRUE(exchange(writeEmissivity(2, 0x50), 1, kNoAnswer).empty()) << "sensor 2 answered";
    EXPECT_EQ(exchange(readEmissivity(1), 7), emissivityAnswer(1, 0x5F));

    ASSERT_TRUE(m_sim->control("answer 2")) << m_sim->error();
    EXPECT_EQ(exchange(readEmissivity(2), 7), emissivityAnswer(2, GetParam().appliesWrites ? 0x50 : 0x5F));
}

INSTANTIATE_TEST_SUITE_P(Control, SensorAway,
                         testing::Values(AwayCase{"silent", "silent", true}, AwayCase{"vanished", "vanish", false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct RefusedCase {
    const char* name;
    const char* command;
    const char* reply;
};

class RefusedCommand : public SimUnderControl, public testing::WithParamInterface<RefusedCase> {};

// A refused command is answered with the reason and changes nothing.
TEST_P(RefusedCommand, IsRepliedToAndChangesNothing)
{
    start(kTwoSensors);
    EXPECT_FALSE(m_sim->control(GetParam().command));
    EXPECT_EQ(m_sim->error(), GetParam().reply);
    EXPECT_EQ(exchange(readEmissivity(1), 7), emissivityAnswer(1, 0x5F));
    EXPECT_EQ(exchange(readEmissivity(2), 7), emissivityAnswer(2, 0x5F));
}

INSTANTIATE_TEST_SUITE_P(
    Control, RefusedCommand,
    testing::Values(RefusedCase{"unknown_command", "mute 2", "error mute 2: unknown command 'mute'"},
                    RefusedCase{"address_without_a_sensor", "silent 2,9", "error silent 2,9: no sensor at address 9"},
                    RefusedCase{"restore_of_a_port_that_is_there", "restore-port",
                                "error restore-port: the port is there"}),
    [](const auto& info) { return std::string(info.param.name); });

// Unplugged, the port hangs up under the master and its path and the link
// go; plugged in again, a new pseudo-terminal is behind the same link, and
// the sensors kept what was written to them.
TEST_F(SimUnderControl, PortVanishesAndComesBackBehindItsLink)
{
    ScratchFolder folder;
    const std::string link = folder.file("sensors");
    start({"--fixed", "--address", "1,2", "--link", link});
    EXPECT_EQ(m_sim->portPath(), link) << "the first line is the link";
    const std::string firstPort = std::filesystem::read_symlink(link);
    EXPECT_EQ(firstPort.rfind("/dev/pts/", 0), 0u) << firstPort;
    EXPECT_EQ(exchange(writeEmissivity(2, 0x50), 8), writeEmissivity(2, 0x50));

    ASSERT_TRUE(m_sim->control("vanish-port")) << m_sim->error();
    EXPECT_TRUE(m_port->hangsUp(kDeadline));
    EXPECT_FALSE(m_port->send(readEmissivity(1))) << "a write to the unplugged port went through";
    EXPECT_FALSE(pathExists(link));
    EXPECT_FALSE(pathExists(firstPort));
    EXPECT_FALSE(m_sim->control("vanish-port"));
    EXPECT_EQ(m_sim->error(), "error vanish-port: the port is gone already");

    // The old port stays open here, so the new one cannot have its number.
    auto unplugged = std::move(m_port);
    ASSERT_TRUE(m_sim->control("restore-port")) << m_sim->error();
    EXPECT_EQ(m_sim->portPath(), link);
    const std::string secondPort = std::filesystem::read_symlink(link);
    EXPECT_EQ(secondPort.rfind("/dev/pts/", 0), 0u) << secondPort;
    EXPECT_NE(secondPort, firstPort);
    openPort();
    EXPECT_EQ(exchange(readEmissivity(2), 7), emissivityAnswer(2, 0x50));
    EXPECT_EQ(exchange(readEmissivity(1), 7), emissivityAnswer(1, 0x5F));
    EXPECT_TRUE(unplugged->hangsUp(0ms)) << "the old port came back to life";

    EXPECT_EQ(m_sim->stop(), 0);
    EXPECT_FALSE(pathExists(link)) << "the link outlived the simulator";
}

// Without a link, the new port's path is in the reply, and portPath() has it.
TEST_F(SimUnderControl, PortComesBackUnderANewPathWithoutALink)
{
    start(kTwoSensors);
    const std::string firstPort = m_sim->portPath();
    ASSERT_TRUE(m_sim->control("vanish-port")) << m_sim->error();
    ASSERT_TRUE(m_sim->control("restore-port")) << m_sim->error();
    EXPECT_NE(m_sim->portPath(), firstPort);
    auto unplugged = std::move(m_port);
    openPort();
    EXPECT_EQ(exchange(readEmissivity(1), 7), emissivityAnswer(1, 0x5F));
}

// What was under way when the port went is lost with it: the rest of an
// answer in bursts does not turn up on the new port.
TEST_F(SimUnderControl, AnswerUnderWayWhenThePortVanishesIsLost)
{
    start({"--fixed", "--split", "4:200"});
    ASSERT_TRUE(m_port->send(readEmissivity(1)));
    ASSERT_EQ(m_port->receive(4, kDeadline).size(), 4u) << "the answer did not begin";
    ASSERT_TRUE(m_sim->control("vanish-port")) << m_sim->error();
    ASSERT_TRUE(m_sim->control("restore-port")) << m_sim->error();
    m_port.reset();
    openPort();
    EXPECT_TRUE(m_port->receive(1, 500ms).empty()) << "the rest of the answer came";
    EXPECT_EQ(exchange(readEmissivity(1), 7), emissivityAnswer(1, 0x5F));
}

// The simulator serves a serial device that it did not make: that cannot be
// unplugged from here.
TEST(SimControlOnADevice, PortCannotVanish)
{
    PtyPair line;
    SimProcess sim({"--fixed", line.portPath()});
    ASSERT_TRUE(sim.isRunning()) << sim.error();
    EXPECT_FALSE(sim.control("vanish-port"));
    EXPECT_EQ(sim.error(), "error vanish-port: only the simulator's own pseudo-terminal can vanish");
    ASSERT_TRUE(line.writeFar(readEmissivity(1)));
    EXPECT_EQ(line.readFar(7, kDeadline), emissivityAnswer(1, 0x5F));
}

// As a shell script drives it: the FIFO is made at the path given, takes
// commands from any writer, the replies come on standard output, and the
// FIFO and the link go when the simulator ends.
TEST(SimControlFromAShell, FifoTakesCommandsAndGoesAtTheEnd)
{
    ScratchFolder folder;
    const std::string fifo = folder.file("control");
    const std::string link = folder.file("sensor");
    ChildProcess sim({SimProcess::executablePath(), "--fixed", "--control", fifo, "--link", link});
    ASSERT_TRUE(sim.started());
    ASSERT_TRUE(sim.waitForOutput(link + "\n", kDeadline));
    struct stat there {};
    ASSERT_EQ(::stat(fifo.c_str(), &there), 0);
    EXPECT_TRUE(S_ISFIFO(there.st_mode));
    EXPECT_EQ(there.st_mode & 0777, 0600u) << "only its owner may steer it";

    for (const char* command : {"silent 1", "answer 1"}) {
        ChildProcess shell({"/bin/sh", "-c", std::string("echo '") + command + "' > " + fifo});
        EXPECT_EQ(shell.finish(kDeadline).status, 0);
    }
    EXPECT_TRUE(sim.waitForOutput("ok silent 1\nok answer 1\n", kDeadline));

    sim.signal(SIGTERM);
    const ProcessResult result = sim.finish(kDeadline);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_FALSE(pathExists(fifo));
    EXPECT_FALSE(pathExists(link));
}

// A link is made only where there is none or a link: a file in its place is
// left as it is, and the simulator does not start.
TEST(SimLink, RefusesToReplaceAFile)
{
    ScratchFolder folder;
    const std::string file = folder.file("notes");
    {
        std::ofstream(file) << "keep me";
    }
    SimProcess sim({"--link", file});
    EXPECT_FALSE(sim.isRunning());
    EXPECT_NE(sim.error().find("status 1"), std::string::npos) << sim.error();
    EXPECT_EQ(fileContents(file), "keep me");
}

} // namespace

// The simulator's tap on its own: it sees both directions of the line, and a
// tap that nobody reads never holds the line up.

#include "sim/sim_process.h"

#include "line_support.h"
#include "tests/support/child_process.h"
#include "tests/support/scratch_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>

namespace {

using namespace std::chrono_literals;

// Only against hangs.
constexpr auto kDeadline = 10000ms;

std::size_t occurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

TEST(SimTap, SeesTheRequestAndTheAnswerInTheirOrder)
{
    SimProcess sim({"--fixed", "--to", "25.34", "--ta", "-1", "--tap", "--pace"});
    ASSERT_TRUE(sim.isRunning()) << sim.error();
    ASSERT_EQ(sim.tapPath().rfind("/dev/pts/", 0), 0u) << sim.tapPath();
    ASSERT_NE(sim.tapPath(), sim.portPath());
    PortEnd tap(sim.tapPath(), B9600);
    PortEnd port(sim.portPath(), B9600);
    ASSERT_TRUE(tap.isOpen() && port.isOpen());

    for (int exchange = 0; exchange < 2; ++exchange) {
        ASSERT_TRUE(port.send(kReadAllRequest));
        ASSERT_EQ(port.receive(kReadAllAnswer.size(), kDeadline), kReadAllAnswer);
        EXPECT_EQ(tap.receive(kReadAllRequest.size() + kReadAllAnswer.size(), kDeadline),
                  joined(kReadAllRequest, kReadAllAnswer));
    }
}

// Two simulators, each with its tap: each tap carries its own line only.
TEST(SimTap, TwoSimulatorsTwoTaps)
{
    SimProcess first({"--fixed", "--to", "25.34", "--ta", "-1", "--tap"});
    SimProcess second({"--fixed", "--to", "25.34", "--ta", "-1", "--tap", "--address", "2"});
    ASSERT_TRUE(first.isRunning()) << first.error();
    ASSERT_TRUE(second.isRunning()) << second.error();
    ASSERT_NE(first.tapPath(), second.tapPath());
    PortEnd firstTap(first.tapPath(), B9600);
    PortEnd secondTap(second.tapPath(), B9600);
    PortEnd firstPort(first.portPath(), B9600);
    PortEnd secondPort(second.portPath(), B9600);
    ASSERT_TRUE(firstTap.isOpen() && secondTap.isOpen() && firstPort.isOpen() && secondPort.isOpen());

    // Each line's request goes to the other line's sensor, unanswered: each
    // tap shows its own line's request alone, then its own exchange.
    const Bytes toSecond = sealed({0x02, 0x03, 0x00, 0x00, 0x00, 0x05});
    ASSERT_TRUE(firstPort.send(toSecond));
    ASSERT_TRUE(secondPort.send(kReadAllRequest));
    EXPECT_EQ(firstTap.receive(toSecond.size(), kDeadline), toSecond);
    EXPECT_EQ(secondTap.receive(kReadAllRequest.size(), kDeadline), kReadAllRequest);

    const Bytes secondAnswer = sealed({0x02, 0x03, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x5F, 0x09, 0xE6, 0xFF, 0x9C});
    ASSERT_TRUE(firstPort.send(kReadAllRequest));
    ASSERT_TRUE(secondPort.send(toSecond));
    EXPECT_EQ(firstPort.receive(kReadAllAnswer.size(), kDeadline), kReadAllAnswer);
    EXPECT_EQ(secondPort.receive(secondAnswer.size(), kDeadline), secondAnswer);
    EXPECT_EQ(firstTap.receive(kReadAllRequest.size() + kReadAllAnswer.size(), kDeadline),
              joined(kReadAllRequest, kReadAllAnswer));
    EXPECT_EQ(secondTap.receive(toSecond.size() + secondAnswer.size(), kDeadline), joined(toSecond, secondAnswer));
}

// The line runs at 4 Mbit/s so that the tap's schedule of a large flood is
// through in a second; the tap's pseudo-terminal holds far less than that.
TEST(SimTap, NobodyReadingItHoldsNothingUp)
{
    constexpr std::size_t kFloodBytes = 300'000;
    ScratchFolder folder;
    ASSERT_TRUE(folder.made());
    const std::string link = folder.file("sensor");
    // Its standard error joins its output, so that the drop can be waited for.
    const std::string command = "exec " + SimProcess::executablePath() + " --fixed --baud 4000000 --tap --flood " +
                                std::to_string(kFloodBytes) + " --link " + link + " 2>&1";
    ChildProcess sim({"sh", "-c", command});
    ASSERT_TRUE(sim.waitForOutput(link + "\n", kDeadline));
    {
        PortEnd port(link, B4000000);
        ASSERT_TRUE(port.isOpen());
        ASSERT_TRUE(port.send(kReadAllRequest));
        EXPECT_EQ(port.receive(kReadAllAnswer.size() + kFloodBytes, kDeadline).size(),
                  kReadAllAnswer.size() + kFloodBytes);
        ASSERT_TRUE(port.send(kReadAllRequest));
        EXPECT_EQ(port.receive(kReadAllAnswer.size(), kDeadline).size(), kReadAllAnswer.size());
    }
    EXPECT_TRUE(sim.waitForOutput("the tap is not read in time", kDeadline));
    sim.signal(SIGTERM);
    const ProcessResult result = sim.finish(kDeadline);
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(occurrences(result.out, "the tap is not read in time"), 1u) << result.out;
    EXPECT_NE(result.out.find("bytes were dropped from the tap"), std::string::npos) << result.out;
}

} // namespace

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

// The line runs at 4 Mbit/s so that the tap's schedule of a large flood is
// through in a second; the tap's pseudo-terminal holds far less than that.
TEST(SimTap, NobodyReadingItHoldsNothingUp)
{
    constexpr std::size_t kFloodBytes = 300'000;
    ScratchFolder folder;
    ASSERT_TRUE(folder.made());
    const std::string link = folder.file("sensor");
    ChildProcess sim({SimProcess::executablePath(), "--fixed", "--to", "25.34", "--ta", "-1", "--baud", "4000000",
                      "--tap", "--flood", std::to_string(kFloodBytes), "--link", link});
    ASSERT_TRUE(sim.waitForOutput(link + "\n", kDeadline));
    {
        PortEnd port(link, B4000000);
        ASSERT_TRUE(port.isOpen());
        ASSERT_TRUE(port.send(kReadAllRequest));
        EXPECT_EQ(port.receive(kReadAllAnswer.size() + kFloodBytes, kDeadline).size(),
                  kReadAllAnswer.size() + kFloodBytes);
        ASSERT_TRUE(port.send(kReadAllRequest));
        EXPECT_EQ(port.receive(kReadAllAnswer.size(), kDeadline), kReadAllAnswer);
    }
    sim.signal(SIGTERM);
    const ProcessResult result = sim.finish(kDeadline);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(occurrences(result.err, "the tap is not read in time"), 1u) << result.err;
    EXPECT_NE(result.err.find("bytes were dropped from the tap"), std::string::npos) << result.err;
}

} // namespace

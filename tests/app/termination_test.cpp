// Log-out, Ctrl-C and kill end the program cleanly, with the port let go.
#include "app/termination_signals.h"

#include <QTest>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/pty_pair.h"
#include "window_fixture.h"

namespace {

// The terminal's exclusive flag, which outlives a process that dies with the
// port held while anybody else keeps the terminal open.
int exclusiveFlag(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd == -1)
        return -1;
    int exclusive = -1;
    ::ioctl(fd, TIOCGEXCL, &exclusive);
    ::close(fd);
    return exclusive;
}

class TerminationSignal : public WindowFixture, public testing::WithParamInterface<int> {};

TEST_P(TerminationSignal, ClosesThePortAsTheCloseButtonDoes)
{
    TerminationSignals::block();
    PtyPair line;
    openPort(line.portPath());
    ASSERT_TRUE(window->portOpen());
    ASSERT_EQ(exclusiveFlag(line.portPath()), 1);

    bool ended = false;
    TerminationSignals termination([&] {
        window->closePort();
        ended = true;
    });
    ASSERT_EQ(::raise(GetParam()), 0);

    ASSERT_TRUE(waitFor([&] { return ended; }));
    EXPECT_FALSE(window->portOpen());
    EXPECT_EQ(ports.livePorts(), 0);
    EXPECT_EQ(exclusiveFlag(line.portPath()), 0);
    EXPECT_TRUE(control<QAbstractButton>("openButton")->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminationSignal, testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

} // namespace

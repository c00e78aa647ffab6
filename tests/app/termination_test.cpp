// Log-out, Ctrl-C and kill end the program cleanly, with the port let go.
#include "app/termination_signals.h"

#include <QTest>

#include <signal.h>

#include <gtest/gtest.h>

#include "tests/support/exclusive_flag.h"
#include "tests/support/pty_pair.h"
#include "window_fixture.h"

namespace {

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

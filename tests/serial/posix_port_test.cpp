/*
 * Opens pseudo-terminals and fixed paths through the POSIX port system, partly by itself and
 * partly beneath a SerialLink, and checks the outcome against what the terminal itself reports.
 * The name tests look at the reason and path of a refusal. The exclusivity tests hold one opening
 * while trying another from the same process, a forked one or a second link. The speed tests
 * compare the line before and after an open, and the last test takes a read-only port through
 * configuring, waiting, reading and release, in that order.
 */
#include "link_fixture.h"

#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <climits>
#include <string>

namespace {

using Cause = OpenFailure::Cause;

std::unique_ptr<Port> openNamed(const std::string& name)
{
    // The reason for a refusal is dropped here; tests that need it call openPort themselves. A
    // returned port that the caller does not store is released at the end of the statement, so
    // EXPECT_TRUE(openNamed(path)) does not keep the port.
    OpenFailure failure;
    return posixPortSystem().openPort(name, failure);
}

struct NameCase {
    const char* name;
    std::string portName;
    Cause cause;  // None: it opens
    // The path a refusal has to report, compared when no port came back. A bare name is reported
    // with /dev/ in front, a full path unchanged and an empty name as empty.
    std::string path;
};

class PortName : public testing::TestWithParam<NameCase> {};

TEST_P(PortName, OpensOrSaysWhyNot)
{
    OpenFailure failure;
    const auto port = posixPortSystem().openPort(GetParam().portName, failure);
    EXPECT_EQ(port != nullptr, GetParam().cause == Cause::None);
    EXPECT_EQ(failure.cause, GetParam().cause);
    if (!port) {
        EXPECT_EQ(failure.path, GetParam().path);
    }
}

// /dev/ptmx is the one terminal under /dev that every Linux machine has, so
// it shows that a bare name is looked up there.
INSTANTIATE_TEST_SUITE_P(
    Names, PortName,
    testing::Values(NameCase{"empty", "", Cause::NoSuchDevice, ""},
                    NameCase{"missing_under_dev", "thermo-rtu-no-such-port", Cause::NoSuchDevice,
                             "/dev/thermo-rtu-no-such-port"},
                    NameCase{"missing_path", "/dev/thermo-rtu-no-such-port", Cause::NoSuchDevice,
                             "/dev/thermo-rtu-no-such-port"},
                    NameCase{"not_a_terminal", "/dev/null", Cause::NotSerialPort, "/dev/null"},
                    NameCase{"a_folder", "/tmp", Cause::NotSerialPort, "/tmp"},
                    NameCase{"bare_name_found_under_dev", "ptmx", Cause::None, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// These run as root in CI, where TIOCEXCL alone keeps nobody out.
class ExclusiveOpen : public testing::Test {
protected:
    PtyPair pty;
};

TEST_F(ExclusiveOpen, SecondOpenerInThisProcessIsRefusedUntilTheFirstReleases)
{
    auto first = openNamed(pty.portPath());
    ASSERT_TRUE(first);

    EXPECT_FALSE(openNamed(pty.portPath()));

    // Releasing the first port is the one thing that changes between the two attempts, so the
    // refusal above came from it being held.
    first.reset();
    EXPECT_TRUE(openNamed(pty.portPath()));
}

TEST_F(ExclusiveOpen, SecondOpenerInAnotherProcessIsRefused)
{
    const auto first = openNamed(pty.portPath());
    ASSERT_TRUE(first);
    const std::string path = pty.portPath();

    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    // The child answers through its exit code: 0 when it was refused, 1 when it got the port.
    // _exit skips the destructors and the flushing of output buffers copied from the parent, which
    // would otherwise run twice.
    if (child == 0)
        ::_exit(openNamed(path) ? 1 : 0);

    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit code, and must not pass for a refusal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the other process opened the port too";
}

TEST_F(SerialLinkTest, PortHeldByAnotherOpenerIsNotOpened)
{
    openAt(9600);
    RecordingLinkEvents otherEvents;
    // The second link shares the port system but has its own events, so its box and failure are
    // not mixed with those of the first link.
    SerialLink other(system, otherEvents);

    other.open(pty.portPath(), {9600});

    EXPECT_EQ(otherEvents.boxTexts(), std::vector<std::string>{"串口打开失败!"});
    ASSERT_EQ(otherEvents.openFailures().size(), 1u);
    EXPECT_EQ(otherEvents.openFailures()[0].cause, OpenFailure::Cause::Busy);
    EXPECT_EQ(otherEvents.openFailures()[0].path, pty.portPath());
    EXPECT_FALSE(other.portOpen());
    EXPECT_FALSE(other.state().port);
    EXPECT_FALSE(other.state().notifyAck);
    EXPECT_TRUE(otherEvents.openButtonEnabled());
    // The first link has to go on working after the refused attempt on its port.
    expectRoundTrip(pty, {0x01, 0x02});
}

struct SpeedCase {
    const char* name;
    std::int32_t baud;
    speed_t constant; // B0: a speed without a B-constant
};

class LineSettings : public SerialLinkTest, public testing::WithParamInterface<SpeedCase> {};

TEST_P(LineSettings, AreAppliedToThePort)
{
    // Start from a cooked line with other framing, so that every setting the
    // open makes shows. Nothing is sent here, so the echo does no harm.
    termios cooked = pty.lineSettings();
    cooked.c_iflag |= ICRNL | IXON;
    cooked.c_oflag |= OPOST;
    cooked.c_lflag |= ICANON | ECHO | ISIG;
    // Cleared here because the open has to set both: two stop bits, and modem lines ignored.
    cooked.c_cflag &= ~(CSTOPB | CLOCAL);
    cooked.c_cc[VMIN] = 1;
    cooked.c_cc[VTIME] = 5;
    ::cfsetspeed(&cooked, B1200);
    // On Linux, settings made through the other end of a pseudo-terminal apply to its port side,
    // so the link finds the cooked line when it opens.
    ASSERT_EQ(::tcsetattr(pty.far(), TCSANOW, &cooked), 0);

    openAt(GetParam().baud);

    expectOpen();
    const termios line = pty.lineSettings();
    EXPECT_EQ(pty.lineSpeed(), static_cast<std::uint32_t>(GetParam().baud));
    // 12345 baud has no B-constant to compare with, so for it the numeric speed above is the whole
    // check.
    if (GetParam().constant != B0) {
        EXPECT_EQ(::cfgetospeed(&line), GetParam().constant);
    }
    EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(line.c_cflag & PARENB, 0u);
    EXPECT_NE(line.c_cflag & CSTOPB, 0u);
    EXPECT_NE(line.c_cflag & CLOCAL, 0u);
    EXPECT_NE(line.c_cflag & CREAD, 0u);
    EXPECT_EQ(line.c_iflag & (ICRNL | IXON), 0u);
    EXPECT_EQ(line.c_oflag & OPOST, 0u);
    EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ISIG), 0u);
    // With VMIN and VTIME both 0, a read returns at once with what is queued, even if that is
    // nothing.
    EXPECT_EQ(line.c_cc[VMIN], 0);
    EXPECT_EQ(line.c_cc[VTIME], 0);
    // A pseudo-terminal has no modem lines, so DTR can only be seen asked for.
    EXPECT_EQ(system.calls(PortOp::RaiseDtr), 1);
}

INSTANTIATE_TEST_SUITE_P(Speeds, LineSettings,
                         testing::Values(SpeedCase{"baud_9600", 9600, B9600}, SpeedCase{"baud_19200", 19200, B19200},
                                         SpeedCase{"baud_115200", 115200, B115200},
                                         SpeedCase{"non_standard_12345", 12345, B0}),
                         [](const auto& info) { return std::string(info.param.name); });

class RefusedSpeed : public SerialLinkTest, public testing::WithParamInterface<std::int32_t> {};

TEST_P(RefusedSpeed, LeavesTheLinkClosedWithoutAMessage)
{
    openAt(GetParam());

    expectClosed();
    EXPECT_TRUE(events.boxes().empty());
    // The refusal has to come before the monitor thread is started and DTR is raised. The open
    // that follows shows that the refused one did not keep the port.
    EXPECT_EQ(system.calls(PortOp::StartThread), 0);
    EXPECT_EQ(system.calls(PortOp::RaiseDtr), 0);

    openAt(9600);
    expectOpen();
    expectRoundTrip(pty, {0x10, 0x20, 0x30});
}

INSTANTIATE_TEST_SUITE_P(Speeds, RefusedSpeed, testing::Values(0, -1, INT_MIN), [](const auto& info) {
    // Spelled out because googletest does not accept a minus sign in a test name.
    return info.param == 0 ? std::string("zero") : info.param == -1 ? std::string("minus_one") : "most_negative";
});

// A listener's port: it reads what the line carries and takes the line's
// settings, but cannot send a byte, and it keeps a second opener out as any
// port does.
TEST_F(ExclusiveOpen, PortOpenedForReadingReadsButNeverSends)
{
    OpenFailure failure;
    auto port = posixPortSystem().openPortForReading(pty.portPath(), failure);
    ASSERT_TRUE(port) << openFailureText(failure);
    ASSERT_TRUE(port->configureLine({19200, Parity::None, 2}));
    EXPECT_EQ(pty.lineSpeed(), 19200u);

    const std::vector<std::uint8_t> sent{0x01, 0x03, 0x00, 0x00};
    ASSERT_TRUE(pty.writeFar(sent));
    // Switched on before the waiter exists, which would be woken by it.
    ASSERT_TRUE(port->watchInput(true));
    std::unique_ptr<InputWaiter> waiter = port->createWaiter();
    ASSERT_TRUE(waiter);
    std::vector<std::uint8_t> received(sent.size());
    std::uint32_t got = 0;
    // A read may bring fewer bytes than asked for, so each one continues behind the last. If the
    // first brings 3 of the 4, the next asks for 1 and writes it at index 3.
    while (got < sent.size()) {
        ASSERT_EQ(port->waitForInput(*waiter, std::chrono::seconds(5)), InputWait::Queued);
        std::uint32_t more = 0;
        ASSERT_TRUE(port->read(received.data() + got, static_cast<std::uint32_t>(sent.size()) - got, more));
        got += more;
    }
    EXPECT_EQ(received, sent);

    const std::uint8_t request[] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x05, 0x85, 0xC9};
    EXPECT_FALSE(port->write(request, sizeof request, std::chrono::milliseconds(100)));
    EXPECT_TRUE(pty.farStaysQuiet(std::chrono::milliseconds(50)));

    // While the reading port is held, both kinds of opening are refused; once it is released, an
    // ordinary one succeeds.
    EXPECT_FALSE(openNamed(pty.portPath()));
    EXPECT_FALSE(posixPortSystem().openPortForReading(pty.portPath(), failure));
    EXPECT_EQ(failure.cause, Cause::Busy);
    waiter.reset(); // a waiter goes before its port
    port.reset();
    EXPECT_TRUE(openNamed(pty.portPath()));
}

} // namespace

#include "link_fixture.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

namespace {

using Cause = OpenFailure::Cause;

std::unique_ptr<Port> openNamed(const std::string& name)
{
    OpenFailure failure;
    return posixPortSystem().openPort(name, failure);
}

OpenFailure refusalOf(const std::string& name)
{
    OpenFailure failure;
    EXPECT_FALSE(posixPortSystem().openPort(name, failure)) << name;
    return failure;
}

struct NameCase {
    const char* name;
    std::string portName;
    Cause cause;  // None: it opens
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

TEST(OpenFailure, RegularFileIsNotASerialPort)
{
    char path[] = "/tmp/thermo-rtu-plain-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_NE(fd, -1);
    ::close(fd);
    EXPECT_EQ(refusalOf(path).cause, Cause::NotSerialPort);
    ::unlink(path);
}

TEST(OpenFailure, DeviceWithoutPermissionNamesItsGroup)
{
    PtyPair pty;
    if (::geteuid() != 0) {
        // Our own terminal: taking the rights away is enough.
        ASSERT_EQ(::chmod(pty.portPath().c_str(), 0), 0);
        const OpenFailure failure = refusalOf(pty.portPath());
        EXPECT_EQ(failure.cause, Cause::NoPermission);
        EXPECT_FALSE(failure.group.empty());
        return;
    }
    // Root passes any mode: an unprivileged child tries the root-owned node.
    struct stat node{};
    ASSERT_EQ(::stat(pty.portPath().c_str(), &node), 0);
    ASSERT_EQ(::chmod(pty.portPath().c_str(), 0600), 0);
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        ::close(pipeFds[0]);
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        OpenFailure failure;
        const bool opened = posixPortSystem().openPort(pty.portPath(), failure) != nullptr;
        const std::string report = std::to_string(static_cast<int>(failure.cause)) + ' ' + failure.group;
        if (::write(pipeFds[1], report.data(), report.size()) < 0)
            ::_exit(3);
        ::_exit(opened ? 1 : 0);
    }
    ::close(pipeFds[1]);
    char report[64] = {};
    const ssize_t got = ::read(pipeFds[0], report, sizeof report - 1);
    ::close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the unprivileged child opened the port";
    ASSERT_GT(got, 0);
    const group* owner = ::getgrgid(node.st_gid);
    ASSERT_NE(owner, nullptr);
    EXPECT_EQ(std::string(report, static_cast<std::size_t>(got)),
              std::to_string(static_cast<int>(Cause::NoPermission)) + ' ' + owner->gr_name);
}

TEST(OpenFailure, BusyPortNamesTheProcessHoldingIt)
{
    PtyPair pty;
    const auto first = openNamed(pty.portPath());
    ASSERT_TRUE(first);

    const OpenFailure failure = refusalOf(pty.portPath());
    EXPECT_EQ(failure.cause, Cause::Busy);
    EXPECT_NE(failure.holder.find("(pid " + std::to_string(::getpid()) + ")"), std::string::npos) << failure.holder;
}

struct TextCase {
    const char* name;
    OpenFailure failure;
    const char* status;
    const char* text;
};

class FailureWords : public testing::TestWithParam<TextCase> {};

TEST_P(FailureWords, NameThePathAndTheCause)
{
    EXPECT_EQ(openFailureStatus(GetParam().failure), GetParam().status);
    EXPECT_EQ(openFailureText(GetParam().failure), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Words, FailureWords,
    testing::Values(
        TextCase{"missing", {Cause::NoSuchDevice, ENOENT, "/dev/ttyUSB0", "", ""}, "打开 /dev/ttyUSB0 失败：设备不存在",
                 "/dev/ttyUSB0: no such device"},
        TextCase{"no_permission",
                 {Cause::NoPermission, EACCES, "/dev/ttyUSB0", "dialout", ""},
                 "打开 /dev/ttyUSB0 失败：没有权限，设备属于 dialout 组，请将用户加入该组后重新登录",
                 "/dev/ttyUSB0: no permission: the device belongs to group dialout; join it "
                 "(sudo usermod -aG dialout $USER) and log in again"},
        TextCase{"busy",
                 {Cause::Busy, EBUSY, "/dev/ttyUSB0", "", "minicom (pid 42)"},
                 "打开 /dev/ttyUSB0 失败：端口被 minicom (pid 42) 占用",
                 "/dev/ttyUSB0: busy, held by minicom (pid 42)"},
        TextCase{"busy_holder_hidden", {Cause::Busy, EBUSY, "/dev/ttyUSB0", "", ""}, "打开 /dev/ttyUSB0 失败：端口被占用",
                 "/dev/ttyUSB0: busy"},
        TextCase{"not_a_port", {Cause::NotSerialPort, ENOTTY, "/dev/null", "", ""}, "打开 /dev/null 失败：不是串口",
                 "/dev/null: not a serial port"},
        TextCase{"other", {Cause::Other, EIO, "/dev/ttyS0", "", ""}, "打开 /dev/ttyS0 失败：Input/output error",
                 "/dev/ttyS0: Input/output error"}),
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
    if (child == 0)
        ::_exit(openNamed(path) ? 1 : 0);

    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the other process opened the port too";
}

TEST_F(SerialLinkTest, PortHeldByAnotherOpenerIsNotOpened)
{
    openAt(9600);
    RecordingLinkEvents otherEvents;
    SerialLink other(system, otherEvents);

    other.open(pty.portPath(), 9600);

    EXPECT_EQ(otherEvents.boxTexts(), std::vector<std::string>{"串口打开失败!"});
    ASSERT_EQ(otherEvents.openFailures().size(), 1u);
    EXPECT_EQ(otherEvents.openFailures()[0].cause, OpenFailure::Cause::Busy);
    EXPECT_EQ(otherEvents.openFailures()[0].path, pty.portPath());
    EXPECT_FALSE(other.portOpen());
    EXPECT_FALSE(other.state().port);
    EXPECT_FALSE(other.state().notifyAck);
    EXPECT_TRUE(otherEvents.openButtonEnabled());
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
    cooked.c_cflag &= ~(CSTOPB | CLOCAL);
    cooked.c_cc[VMIN] = 1;
    cooked.c_cc[VTIME] = 5;
    ::cfsetspeed(&cooked, B1200);
    ASSERT_EQ(::tcsetattr(pty.far(), TCSANOW, &cooked), 0);

    openAt(GetParam().baud);

    expectOpen();
    const termios line = pty.lineSettings();
    EXPECT_EQ(pty.lineSpeed(), static_cast<std::uint32_t>(GetParam().baud));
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
    EXPECT_EQ(system.calls(PortOp::StartThread), 0);
    EXPECT_EQ(system.calls(PortOp::RaiseDtr), 0);

    openAt(9600);
    expectOpen();
    expectRoundTrip(pty, {0x10, 0x20, 0x30});
}

INSTANTIATE_TEST_SUITE_P(Speeds, RefusedSpeed, testing::Values(0, -1, INT_MIN), [](const auto& info) {
    return info.param == 0 ? std::string("zero") : info.param == -1 ? std::string("minus_one") : "most_negative";
});

} // namespace

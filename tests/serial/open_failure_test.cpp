// Why a port did not open, as the operator reads it: who may use a device
// that refused us, who has a busy one (the simulated sensor keeps its side of
// the line open, as a real device's other users may), and what is not a
// serial port at all, found out without opening it.
#include "serial/open_failure.h"
#include "serial/port_system.h"

#include "app/core/link_texts.h"

#include "sim/sim_process.h"
#include "tests/support/pty_pair.h"
#include "tests/support/scratch_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Cause = OpenFailure::Cause;

OpenFailure refusalOf(const std::string& name)
{
    OpenFailure failure;
    EXPECT_FALSE(posixPortSystem().openPort(name, failure)) << name;
    return failure;
}

// "name (pid N)" for this process, as the failure names a process.
std::string shownName(pid_t pid)
{
    std::string name;
    std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/comm"), name);
    return name + " (pid " + std::to_string(pid) + ")";
}

// ---- Not a serial port -------------------------------------------------------

struct NotAPortCase {
    const char* name;
    std::function<bool(const std::string&)> make;
};

class NotAPort : public testing::TestWithParam<NotAPortCase> {};

// Opening may be all it takes to set a device going (a watchdog counts down
// from its first open), so the refusal must come from looking alone.
TEST_P(NotAPort, IsRefusedWithoutBeingOpened)
{
    ScratchFolder folder;
    ASSERT_TRUE(folder.made());
    const std::string path = folder.file("not-a-port");
    ASSERT_TRUE(GetParam().make(path));
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_NE(watch, -1);
    ASSERT_NE(::inotify_add_watch(watch, path.c_str(), IN_OPEN), -1);

    const OpenFailure failure = refusalOf(path);

    EXPECT_EQ(failure.cause, Cause::NotSerialPort);
    EXPECT_EQ(failure.path, path);
    EXPECT_EQ(openFailureText(failure), path + ": not a serial port");
    // The kernel queues the event within the open itself.
    char events[4096];
    EXPECT_EQ(::read(watch, events, sizeof events), -1) << "it was opened";
    EXPECT_EQ(errno, EAGAIN);
    ::close(watch);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, NotAPort,
    testing::Values(NotAPortCase{"regular_file", [](const std::string& path) { return std::ofstream(path).good(); }},
                    NotAPortCase{"named_pipe",
                                 [](const std::string& path) { return ::mkfifo(path.c_str(), 0666) == 0; }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- No permission ---------------------------------------------------------------

// Who the failure names: the group to join, or the device's owner.
enum class Named { Group, Owner };

struct PermissionCase {
    const char* name;
    mode_t mode;
    const char* group; // the device's group
    Named named;
};

// The refusal an unprivileged user (nobody, in no group of the device's)
// gets for `path`, tried by a child that has become that user.
OpenFailure refusalAsNobody(const std::string& path)
{
    int report[2];
    if (::pipe(report) != 0)
        return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        OpenFailure failure;
        const bool opened = posixPortSystem().openPort(path, failure) != nullptr;
        const std::string text =
            std::to_string(static_cast<int>(failure.cause)) + '\n' + failure.group + '\n' + failure.owner + '\n';
        if (::write(report[1], text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            ::_exit(3);
        ::_exit(opened ? 1 : 0);
    }
    ::close(report[1]);
    std::string text;
    char buffer[256];
    for (ssize_t got; (got = ::read(report[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    ::close(report[0]);
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the unprivileged user opened the port";
    OpenFailure failure;
    std::istringstream lines(text);
    std::string cause;
    if (std::getline(lines, cause) && std::getline(lines, failure.group) && std::getline(lines, failure.owner))
        failure.cause = static_cast<Cause>(std::stoi(cause));
    return failure;
}

class Permission : public testing::TestWithParam<PermissionCase> {};

TEST_P(Permission, AdviceNamesOnlyWhoMayUseTheDevice)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a device to another group, and becoming another user, take root";
    PtyPair pty;
    const std::string& path = pty.portPath();
    const group* deviceGroup = ::getgrnam(GetParam().group);
    ASSERT_NE(deviceGroup, nullptr) << GetParam().group;
    ASSERT_EQ(::chown(path.c_str(), static_cast<uid_t>(-1), deviceGroup->gr_gid), 0);
    ASSERT_EQ(::chmod(path.c_str(), GetParam().mode), 0);

    const OpenFailure failure = refusalAsNobody(path);

    EXPECT_EQ(failure.cause, Cause::NoPermission);
    EXPECT_EQ(failure.group, GetParam().named == Named::Group ? GetParam().group : "");
    EXPECT_EQ(failure.owner, GetParam().named == Named::Owner ? "root" : "");
}

// Debian gives serial devices to dialout; root's group is root.
INSTANTIATE_TEST_SUITE_P(Modes, Permission,
                         testing::Values(PermissionCase{"group_may_read_and_write", 0660, "dialout", Named::Group},
                                         PermissionCase{"group_may_only_read", 0640, "dialout", Named::Owner},
                                         PermissionCase{"owner_only", 0600, "dialout", Named::Owner},
                                         PermissionCase{"group_is_root", 0660, "root", Named::Owner}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Busy --------------------------------------------------------------------------

// Another process with the device: it opens it as the program does
// (exclusively, with the lock) or merely keeps it open, under a name of its
// own, until destroyed.
class OtherProcess {
public:
    enum class Hold { AsThePortDoes, OpenOnly };

    OtherProcess(const std::string& path, const char* name, Hold hold)
    {
        int ready[2];
        int release[2];
        if (::pipe2(ready, O_CLOEXEC) != 0)
            return;
        if (::pipe2(release, O_CLOEXEC) != 0) {
            ::close(ready[0]);
            ::close(ready[1]);
            return;
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            ::prctl(PR_SET_NAME, name);
            OpenFailure failure;
            const std::unique_ptr<Port> port =
                hold == Hold::AsThePortDoes ? posixPortSystem().openPort(path, failure) : nullptr;
            const int fd = hold == Hold::OpenOnly ? ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK) : -1;
            const char state = port || fd != -1 ? 'y' : 'n';
            if (::write(ready[1], &state, 1) != 1)
                ::_exit(1);
            char ignored;
            while (::read(release[0], &ignored, 1) > 0) {
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        m_release = release[1];
        pollfd answer{ready[0], POLLIN, 0};
        char state = 'n';
        if (m_pid > 0 && ::poll(&answer, 1, 10000) == 1 && ::read(ready[0], &state, 1) == 1)
            m_holding = state == 'y';
        ::close(ready[0]);
    }

    ~OtherProcess()
    {
        if (m_release != -1)
            ::close(m_release);
        if (m_pid > 0)
            ::waitpid(m_pid, nullptr, 0);
    }

    OtherProcess(const OtherProcess&) = delete;
    OtherProcess& operator=(const OtherProcess&) = delete;

    bool holding() const { return m_holding; }
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    int m_release = -1;
    bool m_holding = false;
};

class BusyPort : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(sim.isRunning()) << sim.error(); }

    // Started first, so that it comes first in /proc as well.
    SimProcess sim{{"--fixed"}};
};

struct HolderNameCase {
    const char* name;
    const char* processName;
    const char* shown;
};

class HolderName : public BusyPort, public testing::WithParamInterface<HolderNameCase> {};

TEST_P(HolderName, IsTheLockHoldersWithoutControlCharacters)
{
    const OtherProcess holder(sim.portPath(), GetParam().processName, OtherProcess::Hold::AsThePortDoes);
    ASSERT_TRUE(holder.holding());

    const OpenFailure failure = refusalOf(sim.portPath());

    EXPECT_EQ(failure.cause, Cause::Busy);
    EXPECT_EQ(failure.holder, GetParam().shown + std::string(" (pid ") + std::to_string(holder.pid()) + ")");
    EXPECT_EQ(openFailureText(failure), sim.portPath() + ": busy, held by " + failure.holder);
}

INSTANTIATE_TEST_SUITE_P(Names, HolderName,
                         testing::Values(HolderNameCase{"plain", "port-holder", "port-holder"},
                                         HolderNameCase{"terminal_escape", "\x1b[2Jcleared", "[2Jcleared"},
                                         HolderNameCase{"line_end_and_tab", "two\nlines\tx", "twolinesx"},
                                         HolderNameCase{"c1_control_in_utf8", "a\u009b31mb", "a31mb"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BusyPort, WithoutALockEveryProcessThatHasTheDeviceOpenIsNamed)
{
    const OtherProcess user(sim.portPath(), "port-user", OtherProcess::Hold::OpenOnly);
    ASSERT_TRUE(user.holding());

    // As when an exclusive flag, not a lock, keeps us out.
    const OpenFailure failure = openFailureFor(sim.portPath(), EBUSY);

    EXPECT_EQ(failure.cause, Cause::Busy);
    EXPECT_EQ(failure.holder, "");
    EXPECT_EQ(failure.users,
              (std::vector<std::string>{shownName(sim.pid()), "port-user (pid " + std::to_string(user.pid()) + ")"}));
}

TEST(OpenFailure, BusyPortNamesTheProcessHoldingIt)
{
    PtyPair pty;
    OpenFailure unused;
    const auto first = posixPortSystem().openPort(pty.portPath(), unused);
    ASSERT_TRUE(first);

    const OpenFailure failure = refusalOf(pty.portPath());
    EXPECT_EQ(failure.cause, Cause::Busy);
    EXPECT_EQ(failure.holder, shownName(::getpid()));
}

// ---- The words -----------------------------------------------------------------------

// A failure of `cause` at `path`; `fill` adds who is named.
OpenFailure failureOf(Cause cause, int error, const char* path, const std::function<void(OpenFailure&)>& fill = nullptr)
{
    OpenFailure failure;
    failure.cause = cause;
    failure.error = error;
    failure.path = path;
    if (fill)
        fill(failure);
    return failure;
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
    testing::Values(TextCase{"missing", failureOf(Cause::NoSuchDevice, ENOENT, "/dev/ttyUSB0"),
                             "打开 /dev/ttyUSB0 失败：设备不存在", "/dev/ttyUSB0: no such device"},
                    TextCase{"no_permission_group",
                             failureOf(Cause::NoPermission, EACCES, "/dev/ttyUSB0",
                                       [](OpenFailure& failure) { failure.group = "dialout"; }),
                             "打开 /dev/ttyUSB0 失败：没有权限，设备属于 dialout 组，请将用户加入该组后重新登录",
                             "/dev/ttyUSB0: no permission: the device belongs to group dialout; join it "
                             "(sudo usermod -aG dialout $USER) and log in again"},
                    TextCase{"no_permission_owner_only",
                             failureOf(Cause::NoPermission, EACCES, "/dev/ttyS0",
                                       [](OpenFailure& failure) { failure.owner = "root"; }),
                             "打开 /dev/ttyS0 失败：没有权限，设备仅供其所有者 root 使用",
                             "/dev/ttyS0: no permission: the device is for its owner, root, only"},
                    TextCase{"no_permission_nobody_to_name", failureOf(Cause::NoPermission, EACCES, "/dev/ttyS0"),
                             "打开 /dev/ttyS0 失败：没有权限", "/dev/ttyS0: no permission"},
                    TextCase{"busy",
                             failureOf(Cause::Busy, EBUSY, "/dev/ttyUSB0",
                                       [](OpenFailure& failure) { failure.holder = "minicom (pid 42)"; }),
                             "打开 /dev/ttyUSB0 失败：端口被 minicom (pid 42) 占用",
                             "/dev/ttyUSB0: busy, held by minicom (pid 42)"},
                    TextCase{
                        "busy_open_elsewhere",
                        failureOf(Cause::Busy, EBUSY, "/dev/ttyUSB0",
                                  [](OpenFailure& failure) {
                                      failure.users = {"thermo-rtu-sim (pid 7)", "minicom (pid 42)"};
                                  }),
                        "打开 /dev/ttyUSB0 失败：端口被占用，打开它的进程：thermo-rtu-sim (pid 7)、minicom (pid 42)",
                        "/dev/ttyUSB0: busy; open in thermo-rtu-sim (pid 7), minicom (pid 42)"},
                    TextCase{"busy_holder_hidden", failureOf(Cause::Busy, EBUSY, "/dev/ttyUSB0"),
                             "打开 /dev/ttyUSB0 失败：端口被占用", "/dev/ttyUSB0: busy"},
                    TextCase{"not_a_port", failureOf(Cause::NotSerialPort, ENOTTY, "/dev/null"),
                             "打开 /dev/null 失败：不是串口", "/dev/null: not a serial port"},
                    TextCase{"speed_read_back_another", lineRefusal("/dev/ttyUSB0", {12345}, LineSettings{9600}),
                             "打开 /dev/ttyUSB0 失败：线路速率为 9600 bit/s，不是所设的 12345 bit/s",
                             "/dev/ttyUSB0: the line runs at 9600 bit/s, not 12345"},
                    TextCase{"line_not_readable", lineRefusal("/dev/ttyUSB0", {9600}, LineSettings{0}),
                             "打开 /dev/ttyUSB0 失败：设为 9600 bit/s 8N2 后读不出线路设置",
                             "/dev/ttyUSB0: the line's settings cannot be read back after setting 9600 bit/s 8N2"},
                    TextCase{"line_setting_refused",
                             lineRefusal("/dev/ttyUSB0", {9600, Parity::Even, 1}, std::nullopt),
                             "打开 /dev/ttyUSB0 失败：无法将线路设为 9600 bit/s 8E1",
                             "/dev/ttyUSB0: cannot set the line to 9600 bit/s 8E1"},
                    TextCase{"parity_dropped",
                             lineRefusal("/dev/ttyUSB0", {9600, Parity::Odd, 1}, LineSettings{9600, Parity::None, 1}),
                             "打开 /dev/ttyUSB0 失败：线路为无校验，不是所设的奇校验",
                             "/dev/ttyUSB0: the line runs with no parity, not odd parity"},
                    TextCase{"stop_bits_kept",
                             lineRefusal("/dev/ttyUSB0", {9600, Parity::None, 1}, LineSettings{9600, Parity::None, 2}),
                             "打开 /dev/ttyUSB0 失败：线路停止位为 2 位，不是所设的 1 位",
                             "/dev/ttyUSB0: the line runs with 2 stop bits, not 1"},
                    TextCase{"speed_and_parity_off",
                             lineRefusal("/dev/ttyUSB0", {19200, Parity::Even, 1}, LineSettings{9600, Parity::None, 1}),
                             "打开 /dev/ttyUSB0 失败：线路速率为 9600 bit/s，不是所设的 19200 bit/s；线路为无校验，不是所设的偶校验",
                             "/dev/ttyUSB0: the line runs at 9600 bit/s, not 19200; the line runs with no parity, not even "
                             "parity"},
                    TextCase{"other", failureOf(Cause::Other, EIO, "/dev/ttyS0"),
                             "打开 /dev/ttyS0 失败：Input/output error", "/dev/ttyS0: Input/output error"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

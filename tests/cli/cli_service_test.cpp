// watch as a service: what it tells systemd through the notify protocol
// (READY, STATUS, WATCHDOG), read from a datagram socket the test binds and
// hands over as NOTIFY_SOCKET, as systemd does; and usage errors said before
// the port is opened, leaving no output file.

#include "cli_process.h"

#include "sim/sim_process.h"
#include "tests/publish/local_http.h"
#include "tests/support/scratch_folder.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The service manager's end of the notify protocol: one datagram a
// notification, on a socket bound at `path` (a leading '@': an abstract
// name, as NOTIFY_SOCKET writes one).
class NotifySocket {
public:
    explicit NotifySocket(const std::string& path) : m_path(path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (m_fd < 0 || path.size() >= sizeof address.sun_path)
            return;
        std::memcpy(address.sun_path, path.c_str(), path.size());
        if (path.starts_with('@'))
            address.sun_path[0] = '\0';
        const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
        if (::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), size) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~NotifySocket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;

    bool bound() const { return m_fd >= 0; }
    const std::string& path() const { return m_path; }

    // Takes the notifications (each datagram's lines) until `done` holds for
    // all taken so far or the deadline passes; false in the second case.
    template <typename Done> bool receiveUntil(Done done, std::chrono::milliseconds deadline)
    {
        const auto end = std::chrono::steady_clock::now() + deadline;
        while (!done(m_received)) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd readable{m_fd, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0)
                return false;
            char datagram[4096];
            const ssize_t got = ::recv(m_fd, datagram, sizeof datagram, 0);
            if (got <= 0)
                return false;
            for (const std::string& line : linesOf(std::string(datagram, static_cast<std::size_t>(got)) + '\n'))
                m_received.push_back(line);
        }
        return true;
    }

    const std::vector<std::string>& received() const { return m_received; }

private:
    std::string m_path;
    int m_fd = -1;
    std::vector<std::string> m_received;
};

std::size_t countOf(const std::vector<std::string>& lines, const std::string& line)
{
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

bool holdsStatusWith(const std::vector<std::string>& lines, const std::string& part)
{
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.rfind("STATUS=", 0) == 0 && line.find(part) != std::string::npos;
    });
}

std::string allOf(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + '\n';
    return text;
}

// A bus of two sensors, one silent, and a broker nobody serves: READY once
// the first round is read, a status that names both faults, and the
// watchdog's keep-alive at half the period systemd gives (WATCHDOG_USEC).
TEST(WatchService, TellsReadyWhatIsWrongAndKeepsTheWatchdogAlive)
{
    ScratchFolder folder;
    ASSERT_TRUE(folder.made());
    NotifySocket manager(folder.file("notify"));
    ASSERT_TRUE(manager.bound());
    SimProcess sim({"--fixed", "--address", "1"});
    ASSERT_TRUE(sim.isRunning()) << sim.error();
    const std::string nobody = std::to_string(freeLocalPort());
    std::vector<std::string> command{"env", "NOTIFY_SOCKET=" + manager.path(), "WATCHDOG_USEC=400000"};
    for (const std::string& part : cliCommand({"--port", sim.portPath(), "--address", "1-2", "--timeout", "50", "watch",
                                               "--interval", "50", "--mqtt", "mqtt://127.0.0.1:" + nobody}))
        command.push_back(part);
    ChildProcess watch(command);

    ASSERT_TRUE(manager.receiveUntil([](const auto& lines) { return countOf(lines, "READY=1") == 1; }, 20s))
        << allOf(manager.received());
    // Sent after the first round's lines were written.
    EXPECT_TRUE(watch.waitForOutput("address 2", 0ms));
    EXPECT_TRUE(manager.receiveUntil(
        [](const auto& lines) {
            return holdsStatusWith(lines, "1 of 2 sensors offline") &&
                   holdsStatusWith(lines, "1 of 2 sensors offline; MQTT: cannot connect") &&
                   holdsStatusWith(lines, ", retrying in ") && countOf(lines, "WATCHDOG=1") >= 3;
        },
        20s))
        << allOf(manager.received());
    watch.signal(SIGTERM);
    const ProcessResult result = watch.finish(20s);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(countOf(manager.received(), "READY=1"), 1u);
}

// systemd may name an abstract socket ('@'), and hands WATCHDOG_PID to the
// process the watchdog is meant for: a watch started with another's pid
// (a child of the service's main process) keeps no watchdog of its own.
TEST(WatchService, SpeaksToAnAbstractSocketAndKeepsOnlyItsOwnWatchdog)
{
    ScratchFolder folder;
    ASSERT_TRUE(folder.made());
    NotifySocket manager("@thermo-rtu-notify-" + std::to_string(::getpid()));
    ASSERT_TRUE(manager.bound());
    SimProcess sim({"--fixed"});
    ASSERT_TRUE(sim.isRunning()) << sim.error();
    std::vector<std::string> command{"env", "NOTIFY_SOCKET=" + manager.path(), "WATCHDOG_USEC=20000",
                                     "WATCHDOG_PID=1"};
    for (const std::string& part : cliCommand({"--port", sim.portPath(), "watch", "--interval", "10"}))
        command.push_back(part);
    ChildProcess watch(command);
    ASSERT_TRUE(manager.receiveUntil([](const auto& lines) { return countOf(lines, "READY=1") == 1; }, 20s))
        << allOf(manager.received());
    // Ten of the watchdog's periods go by after READY; none is kept.
    ASSERT_TRUE(watch.waitForOutput("TO", 20s));
    EXPECT_FALSE(manager.receiveUntil([](const auto& lines) { return countOf(lines, "WATCHDOG=1") > 0; }, 200ms));
    watch.signal(SIGTERM);
    EXPECT_EQ(watch.finish(20s).status, 0);
    EXPECT_EQ(countOf(manager.received(), "WATCHDOG=1"), 0u);
}

// A TCP port that something else listens on, for as long as it lives.
class TakenPort {
public:
    TakenPort()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), size) == 0 &&
            ::listen(m_fd, 1) == 0 && ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
            m_port = ntohs(address.sin_port);
    }
    ~TakenPort()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    TakenPort(const TakenPort&) = delete;
    TakenPort& operator=(const TakenPort&) = delete;

    std::uint16_t port() const { return m_port; }

private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
};

struct UsageErrorCase {
    const char* name;
    // Options of watch; FOLDER and TAKEN stand for the scratch folder and a
    // taken port.
    std::vector<std::string> options;
    const char* said;
};

class WatchServiceUsage : public testing::TestWithParam<UsageErrorCase> {};

std::string filledIn(std::string text, const std::string& folder, const std::string& taken)
{
    for (const auto& [name, value] : {std::pair<std::string, std::string>{"FOLDER", folder}, {"TAKEN", taken}}) {
        for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size()))
            text.replace(at, name.size(), value);
    }
    return text;
}

// Said first, with status 2 (the unit does not restart for it), though the
// port is not there: nothing waits for a port a usage error would end.
TEST_P(WatchServiceUsage, IsSaidBeforeThePortAndLeavesNoOutput)
{
    ScratchFolder folder;
    ASSERT_TRUE(folder.made());
    const TakenPort taken;
    ASSERT_NE(taken.port(), 0);
    const std::string log = folder.file("log.csv");
    std::vector<std::string> arguments{"--port", folder.file("no-such-port"), "watch", "--output", log};
    for (const std::string& option : GetParam().options)
        arguments.push_back(filledIn(option, folder.file(""), std::to_string(taken.port())));
    const ProcessResult result = runCli(arguments);
    EXPECT_EQ(result.status, 2) << result.err;
    EXPECT_NE(result.err.find(filledIn(GetParam().said, folder.file(""), std::to_string(taken.port()))),
              std::string::npos)
        << result.err;
    EXPECT_NE(::access(log.c_str(), F_OK), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, WatchServiceUsage,
    testing::Values(UsageErrorCase{"metrics_port_taken",
                                   {"--metrics", "127.0.0.1:TAKEN"},
                                   "--metrics: cannot listen on 127.0.0.1:TAKEN: address already in use"},
                    UsageErrorCase{"credentials_unreadable",
                                   {"--mqtt", "mqtt://127.0.0.1", "--mqtt-credentials", "FOLDERmissing"},
                                   "--mqtt-credentials: FOLDERmissing: No such file or directory"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

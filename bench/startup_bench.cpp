// Start-up and memory: starts each program given on the command line on a
// private Xvfb, a few times in turn, and measures the time from just before
// the fork to the moment the X server reports the program's first top-level
// window mapped (shown), and the program's peak resident memory.
//
//     startup_bench [--runs N] [--settle-ms MS] PROGRAM...
//
// The programs run unchanged, with nothing of theirs set but DISPLAY: the
// benchmark learns of the window from the X server itself (MapNotify on the
// root window, matched to the program by the _NET_WM_PID property that Qt
// sets on its windows).

#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/bench_options.h"
#include "bench/bench_support.h"

extern char** environ;

namespace {

constexpr auto kShowDeadline = std::chrono::seconds(30);
constexpr auto kExitDeadline = std::chrono::seconds(10);

void fail(const std::string& what)
{
    std::fprintf(stderr, "startup_bench: %s\n", what.c_str());
    std::exit(1);
}

int remainingMs(BenchClock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - BenchClock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Our own X server, ended with the benchmark.
class Xvfb {
public:
    Xvfb()
    {
        int ready[2];
        if (::pipe(ready) != 0)
            fail("pipe");
        m_pid = ::fork();
        if (m_pid == 0) {
            // Ends with the benchmark, however that ends.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            ::close(ready[0]);
            const int quiet = ::open("/dev/null", O_WRONLY);
            ::dup2(quiet, STDOUT_FILENO);
            ::dup2(quiet, STDERR_FILENO);
            const std::string fd = std::to_string(ready[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "1280x1024x24",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(ready[1]);
        // Xvfb writes its display number once it accepts connections.
        std::string number;
        const BenchClock::time_point deadline = BenchClock::now() + std::chrono::seconds(20);
        for (;;) {
            pollfd wait{ready[0], POLLIN, 0};
            if (::poll(&wait, 1, remainingMs(deadline)) <= 0)
                fail("Xvfb did not start");
            char c = 0;
            if (::read(ready[0], &c, 1) != 1)
                fail("Xvfb ended before it was ready (is the package xvfb installed?)");
            if (c == '\n')
                break;
            number += c;
        }
        ::close(ready[0]);
        m_display = ":" + number;
    }

    ~Xvfb()
    {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }

    const std::string& display() const { return m_display; }

private:
    pid_t m_pid = -1;
    std::string m_display;
};

struct Run {
    double shownMs = 0;
    long peakKb = 0;      // VmHWM while shown
    long residentKb = 0;  // VmRSS then
    long maxRssKb = 0;    // ru_maxrss at the end
};

long statusKb(pid_t pid, const char* key)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0)
            return std::stol(line.substr(std::strlen(key)));
    }
    return -1;
}

class Watcher {
public:
    explicit Watcher(const std::string& display)
    {
        m_connection = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(m_connection) != 0)
            fail("cannot connect to " + display);
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
        const char name[] = "_NET_WM_PID";
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, sizeof name - 1, name), nullptr);
        if (atom == nullptr)
            fail("no _NET_WM_PID atom");
        m_pidAtom = atom->atom;
        std::free(atom);
        xcb_flush(m_connection);
    }

    ~Watcher() { xcb_disconnect(m_connection); }

    // Waits for a top-level window of `pid` to be mapped; false at the deadline.
    bool waitShown(pid_t pid, BenchClock::time_point deadline)
    {
        for (;;) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
                const bool mapped = (event->response_type & 0x7F) == XCB_MAP_NOTIFY;
                const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
                const bool ours = mapped && map->override_redirect == 0 && windowPid(map->window) == pid;
                std::free(event);
                if (ours)
                    return true;
            }
            if (xcb_connection_has_error(m_connection) != 0)
                fail("lost the X server");
            pollfd wait{xcb_get_file_descriptor(m_connection), POLLIN, 0};
            if (::poll(&wait, 1, remainingMs(deadline)) == 0)
                return false;
        }
    }

private:
    pid_t windowPid(xcb_window_t window)
    {
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, window, m_pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
        pid_t pid = -1;
        if (reply != nullptr && xcb_get_property_value_length(reply) == 4)
            pid = static_cast<pid_t>(*static_cast<std::uint32_t*>(xcb_get_property_value(reply)));
        std::free(reply);
        return pid;
    }

    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = 0;
    xcb_atom_t m_pidAtom = 0;
};

std::vector<char*> environmentWithDisplay(std::vector<std::string>& store, const std::string& display)
{
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string variable = *entry;
        if (variable.rfind("DISPLAY=", 0) != 0 && variable.rfind("QT_QPA_PLATFORM=", 0) != 0 &&
            variable.rfind("WAYLAND_DISPLAY=", 0) != 0)
            store.push_back(variable);
    }
    store.push_back("DISPLAY=" + display);
    std::vector<char*> pointers;
    for (std::string& variable : store)
        pointers.push_back(variable.data());
    pointers.push_back(nullptr);
    return pointers;
}

Run runOnce(const std::string& program, const std::string& display, Watcher& watcher, long settleMs)
{
    std::vector<std::string> store;
    std::vector<char*> environment = environmentWithDisplay(store, display);
    std::string programCopy = program;
    char* argv[] = {programCopy.data(), nullptr};

    Run run;
    const BenchClock::time_point start = BenchClock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int quiet = ::open("/dev/null", O_RDWR);
        ::dup2(quiet, STDIN_FILENO);
        ::dup2(quiet, STDOUT_FILENO);
        ::dup2(quiet, STDERR_FILENO);
        ::execve(program.c_str(), argv, environment.data());
        ::_exit(127);
    }
    if (pid < 0)
        fail("fork");
    if (!watcher.waitShown(pid, start + kShowDeadline)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        fail(program + " showed no window");
    }
    run.shownMs = millisecondsOf(BenchClock::now() - start);

    // What the program does right after showing (its first paint, loading
    // the rest of its fonts) counts to its peak too.
    ::poll(nullptr, 0, static_cast<int>(settleMs));
    run.peakKb = statusKb(pid, "VmHWM:");
    run.residentKb = statusKb(pid, "VmRSS:");

    ::kill(pid, SIGTERM);
    const BenchClock::time_point deadline = BenchClock::now() + kExitDeadline;
    rusage usage{};
    int status = 0;
    while (::wait4(pid, &status, WNOHANG, &usage) == 0) {
        if (BenchClock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::wait4(pid, &status, 0, &usage);
            break;
        }
        ::poll(nullptr, 0, 10);
    }
    run.maxRssKb = usage.ru_maxrss;
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    const long runs = numberOption(argc, argv, "--runs", 5);
    const long settleMs = numberOption(argc, argv, "--settle-ms", 1000);
    std::vector<std::string> programs;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--", 2) == 0) {
            ++i;
            continue;
        }
        programs.push_back(argv[i]);
    }
    if (programs.empty())
        fail("usage: startup_bench [--runs N] [--settle-ms MS] PROGRAM...");

    Xvfb server;
    Watcher watcher(server.display());
    std::vector<std::vector<Run>> results(programs.size());
    // One run of each first that is not kept (cold file and font caches),
    // then the programs take turns.
    for (long round = -1; round < runs; ++round) {
        for (std::size_t p = 0; p < programs.size(); ++p) {
            const Run run = runOnce(programs[p], server.display(), watcher, settleMs);
            if (round >= 0)
                results[p].push_back(run);
        }
    }

    for (std::size_t p = 0; p < programs.size(); ++p) {
        std::vector<double> shown, peak, resident, maxRss;
        for (const Run& run : results[p]) {
            shown.push_back(run.shownMs);
            peak.push_back(static_cast<double>(run.peakKb) / 1024);
            resident.push_back(static_cast<double>(run.residentKb) / 1024);
            maxRss.push_back(static_cast<double>(run.maxRssKb) / 1024);
        }
        const std::string name = programs[p].substr(programs[p].rfind('/') + 1);
        printFigure("start-up to window shown, " + name, describe(summarize(shown), "ms"));
        printFigure("peak resident memory (VmHWM) when shown, " + name, describe(summarize(peak), "MiB"));
        std::printf("  %s: VmRSS when shown %s; ru_maxrss at exit %s\n", name.c_str(),
                    describe(summarize(resident), "MiB").c_str(), describe(summarize(maxRss), "MiB").c_str());
    }
    return 0;
}

#include "sim/sim_process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string_view>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kStopDeadlineMs = 5000;
constexpr int kExecFailed = 127;
constexpr const char* kControlFifoName = "/control";
constexpr const char* kOk = "ok ";

int remainingMs(std::chrono::steady_clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

} // namespace

SimProcess::SimProcess(const std::vector<std::string>& arguments, std::chrono::milliseconds startDeadline)
{
    start(arguments, startDeadline);
}

SimProcess::~SimProcess()
{
    stop();
}

std::string SimProcess::executablePath()
{
    return THERMO_RTU_SIM_PATH;
}

void SimProcess::start(std::vector<std::string> arguments, std::chrono::milliseconds startDeadline)
{
    std::string folder = (std::filesystem::temp_directory_path() / "thermo-rtu-sim-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) {
        m_error = std::string("mkdtemp: ") + std::strerror(errno);
        return;
    }
    m_controlFolder = folder;
    const bool tapped = std::find(arguments.begin(), arguments.end(), "--tap") != arguments.end();
    const bool listening = std::any_of(arguments.begin(), arguments.end(), [](const std::string& argument) {
        return argument == "--listen" || argument == "--listen-tcp" || argument.starts_with("--listen=") ||
               argument.starts_with("--listen-tcp=");
    });
    arguments.insert(arguments.begin(), {"--control", m_controlFolder + kControlFifoName});

    const std::string path = executablePath();
    std::vector<std::string> argumentStore{path};
    argumentStore.insert(argumentStore.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : argumentStore)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0) {
        m_error = std::string("pipe: ") + std::strerror(errno);
        return;
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        m_error = std::string("fork: ") + std::strerror(errno);
        ::close(output[0]);
        ::close(output[1]);
        return;
    }
    if (pid == 0) {
        // Only async-signal-safe calls until exec: the parent may have threads.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            ::_exit(kExecFailed);
        const int nullInput = ::open("/dev/null", O_RDONLY);
        if (::dup2(output[1], STDOUT_FILENO) < 0 || nullInput < 0 || ::dup2(nullInput, STDIN_FILENO) < 0)
            ::_exit(kExecFailed);
        // Nothing else of the parent's (such as the near side of a test's
        // pty) may stay open in the simulator.
        ::close_range(STDERR_FILENO + 1, ~0u, 0);
        ::execv(argv[0], argv.data());
        ::_exit(kExecFailed);
    }
    ::close(output[1]);
    m_pid = pid;
    m_output = output[0];

    // The first line is the port path, the second the tap's, the last where
    // it listens.
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + startDeadline;
    const std::optional<std::string> port = readLine(deadline, ended);
    const std::optional<std::string> tap = port && tapped ? readLine(deadline, ended) : std::nullopt;
    const std::optional<std::string> listen =
        port && (!tapped || tap) && listening ? readLine(deadline, ended) : std::nullopt;
    constexpr std::string_view kListeningPrefix = "listening ";
    if (port && !port->empty() && (!tapped || (tap && !tap->empty())) &&
        (!listening || (listen && listen->starts_with(kListeningPrefix)))) {
        m_portPath = *port;
        m_tapPath = tapped ? *tap : std::string();
        if (listening) {
            const std::string where = listen->substr(kListeningPrefix.size());
            m_listenPort = static_cast<std::uint16_t>(std::stoi(where.substr(where.rfind(':') + 1)));
        }
        return;
    }
    const int status = reap(!ended);
    if (ended && status == kExecFailed)
        m_error = "could not run " + path;
    else if (ended)
        m_error = path + " ended with status " + std::to_string(status) + " before printing its port";
    else
        m_error = path + " printed no port in time";
}

bool SimProcess::control(const std::string& command, std::chrono::milliseconds deadline)
{
    const std::string fifo = m_controlFolder + kControlFifoName;
    const int fd = m_pid > 0 ? ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    if (fd < 0) {
        m_error = "the simulator is not running: " + command;
        return false;
    }
    // One write of less than a pipe's buffer: the command arrives whole.
    const std::string line = command + '\n';
    ssize_t written;
    do
        written = ::write(fd, line.data(), line.size());
    while (written < 0 && errno == EINTR);
    ::close(fd);
    if (written != static_cast<ssize_t>(line.size())) {
        m_error = "cannot write " + command + " to " + fifo;
        return false;
    }

    bool ended = false;
    const std::optional<std::string> reply = readLine(std::chrono::steady_clock::now() + deadline, ended);
    if (!reply) {
        m_error = ended ? "the simulator ended before it replied to " + command : "no reply to " + command + " in time";
        return false;
    }
    if (!reply->starts_with(kOk + command)) {
        m_error = *reply;
        return false;
    }
    if (command == "restore-port")
        m_portPath = reply->substr(std::string(kOk).size() + command.size() + 1);
    m_error.clear();
    return true;
}

std::optional<std::string> SimProcess::readLine(std::chrono::steady_clock::time_point deadline, bool& ended)
{
    ended = false;
    for (;;) {
        if (const auto newline = m_received.find('\n'); newline != std::string::npos) {
            std::string line = m_received.substr(0, newline);
            m_received.erase(0, newline + 1);
            return line;
        }
        pollfd readable{m_output, POLLIN, 0};
        const int ready = ::poll(&readable, 1, remainingMs(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return std::nullopt;
        char buffer[256];
        const ssize_t got = ::read(m_output, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            ended = true;
            return std::nullopt;
        }
        m_received.append(buffer, static_cast<std::size_t>(got));
    }
}

int SimProcess::stop()
{
    const int status = reap(true);
    if (m_output >= 0)
        ::close(m_output);
    m_output = -1;
    removeControlFolder();
    return status;
}

void SimProcess::removeControlFolder()
{
    if (m_controlFolder.empty())
        return;
    // The simulator removes its FIFO as it ends, but not when it was killed.
    std::error_code ignored;
    std::filesystem::remove_all(m_controlFolder, ignored);
    m_controlFolder.clear();
}

int SimProcess::reap(bool terminate)
{
    if (m_pid <= 0)
        return -1;
    const pid_t pid = m_pid;
    m_pid = -1;

    // By system call: glibc 2.36's <sys/pidfd.h> cannot be included from C++.
    const int exitWatch = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (terminate)
        ::kill(pid, SIGTERM);
    if (exitWatch >= 0) {
        pollfd exited{exitWatch, POLLIN, 0};
        int ready;
        do
            ready = ::poll(&exited, 1, kStopDeadlineMs);
        while (ready < 0 && errno == EINTR);
        if (ready == 0)
            ::kill(pid, SIGKILL);
        ::close(exitWatch);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

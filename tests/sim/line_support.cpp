#include "line_support.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char** environ;

namespace {

int remainingMs(std::chrono::steady_clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

} // namespace

PortEnd::PortEnd(const std::string& path, speed_t speed)
{
    m_fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_fd < 0)
        return;
    termios settings{};
    if (::tcgetattr(m_fd, &settings) == 0) {
        ::cfmakeraw(&settings);
        settings.c_cflag |= CSTOPB | CLOCAL | CREAD;
        settings.c_cc[VMIN] = 0;
        settings.c_cc[VTIME] = 0;
        ::cfsetspeed(&settings, speed);
        if (::tcsetattr(m_fd, TCSANOW, &settings) == 0)
            return;
    }
    ::close(m_fd);
    m_fd = -1;
}

bool PortEnd::setSpeed(speed_t speed)
{
    termios settings{};
    return ::tcgetattr(m_fd, &settings) == 0 && ::cfsetspeed(&settings, speed) == 0 &&
           ::tcsetattr(m_fd, TCSANOW, &settings) == 0;
}

PortEnd::~PortEnd()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool PortEnd::send(const Bytes& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t written = ::write(m_fd, bytes.data() + sent, bytes.size() - sent);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        sent += static_cast<std::size_t>(written);
    }
    return true;
}

Bytes PortEnd::receive(std::size_t count, std::chrono::milliseconds deadline)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    Bytes received;
    while (received.size() < count) {
        pollfd readable{m_fd, POLLIN, 0};
        const int ready = ::poll(&readable, 1, remainingMs(end));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0 || (readable.revents & POLLIN) == 0)
            break;
        std::uint8_t buffer[4096];
        const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got <= 0)
            break;
        received.insert(received.end(), buffer, buffer + got);
    }
    return received;
}

bool PortEnd::hangsUp(std::chrono::milliseconds deadline)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        pollfd port{m_fd, POLLIN, 0};
        const int ready = ::poll(&port, 1, remainingMs(end));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        if ((port.revents & POLLHUP) != 0)
            return true;
        // Bytes still queued before the hang-up go first.
        std::uint8_t buffer[4096];
        if (::read(m_fd, buffer, sizeof buffer) < 0 && errno != EINTR && errno != EAGAIN)
            return false;
    }
}

CommandResult runCommand(const std::vector<std::string>& command, std::chrono::milliseconds deadline)
{
    CommandResult result;
    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0)
        return result;

    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);
    std::vector<std::string> store = command;
    std::vector<char*> argv;
    for (std::string& argument : store)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);
    if (spawned != 0) {
        ::close(output[0]);
        result.output = command[0] + ": " + std::strerror(spawned);
        result.status = 127;
        return result;
    }

    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        pollfd readable{output[0], POLLIN, 0};
        const int ready = ::poll(&readable, 1, remainingMs(end));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            result.timedOut = true;
            ::kill(pid, SIGKILL);
            break;
        }
        char buffer[4096];
        const ssize_t got = ::read(output[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        result.output.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(output[0]);

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return result;
    }
    result.status = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    return result;
}

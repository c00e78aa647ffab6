#include "line_support.h"

#include "tests/support/child_process.h"

#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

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

bool PortEnd::setStopBits(int stopBits)
{
    termios settings{};
    if (::tcgetattr(m_fd, &settings) != 0)
        return false;
    settings.c_cflag = stopBits == 2 ? settings.c_cflag | CSTOPB : settings.c_cflag & ~static_cast<tcflag_t>(CSTOPB);
    return ::tcsetattr(m_fd, TCSANOW, &settings) == 0;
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
    ChildProcess child(command);
    if (!child.started())
        return {127, command[0] + ": cannot be run", false};
    const ProcessResult result = child.finish(deadline);
    return {result.status, result.out + result.err, result.timedOut};
}

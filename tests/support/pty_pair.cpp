#include "tests/support/pty_pair.h"

#include "tests/support/pty_line_speed.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const char* what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

int msLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Polls the far side for `events` until the deadline; false when it passed.
bool waitFor(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        pollfd p{fd, events, 0};
        const int ready = ::poll(&p, 1, msLeft(deadline));
        if (ready > 0)
            return true;
        if (ready == 0)
            return false;
        if (errno != EINTR)
            fail("poll");
    }
}

} // namespace

PtyPair::PtyPair()
{
    char name[256] = {};
    if (::openpty(&m_far, &m_near, name, nullptr, nullptr) == -1)
        fail("openpty");
    m_path = name;
    termios raw{};
    if (::tcgetattr(m_far, &raw) == -1)
        fail("tcgetattr");
    ::cfmakeraw(&raw);
    if (::tcsetattr(m_far, TCSANOW, &raw) == -1)
        fail("tcsetattr");
    const int flags = ::fcntl(m_far, F_GETFL);
    if (flags == -1 || ::fcntl(m_far, F_SETFL, flags | O_NONBLOCK) == -1)
        fail("fcntl");
}

PtyPair::~PtyPair()
{
    if (m_far != -1)
        ::close(m_far);
    ::close(m_near);
}

bool PtyPair::writeFar(const std::vector<std::uint8_t>& bytes, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    std::size_t done = 0;
    while (done < bytes.size()) {
        done += writeFarSome(bytes.data() + done, bytes.size() - done);
        if (done < bytes.size() && !waitFor(m_far, POLLOUT, deadline))
            return false;
    }
    return true;
}

std::size_t PtyPair::writeFarSome(const std::uint8_t* bytes, std::size_t count)
{
    for (;;) {
        const ssize_t written = ::write(m_far, bytes, count);
        if (written >= 0)
            return static_cast<std::size_t>(written);
        if (errno == EAGAIN)
            return 0;
        if (errno != EINTR)
            fail("write to the far side");
    }
}

std::vector<std::uint8_t> PtyPair::readFar(std::size_t count, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    std::vector<std::uint8_t> bytes;
    while (bytes.size() < count && waitFor(m_far, POLLIN, deadline)) {
        std::uint8_t chunk[4096];
        const ssize_t got = ::read(m_far, chunk, sizeof chunk);
        if (got > 0)
            bytes.insert(bytes.end(), chunk, chunk + got);
        else if (got == -1 && errno != EAGAIN && errno != EINTR)
            fail("read from the far side");
    }
    return bytes;
}

bool PtyPair::farStaysQuiet(std::chrono::milliseconds quiet)
{
    return !waitFor(m_far, POLLIN, Clock::now() + quiet);
}

void PtyPair::closeFar()
{
    ::close(m_far);
    m_far = -1;
}

termios PtyPair::lineSettings() const
{
    termios settings{};
    if (::tcgetattr(m_far, &settings) == -1)
        fail("tcgetattr");
    return settings;
}

std::uint32_t PtyPair::lineSpeed() const
{
    return ptyLineSpeed(m_far);
}

#include "tap_listener.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

namespace {

// How long a poll waits when nothing is held: only how soon a stop is seen.
constexpr int kIdlePollMs = 100;

} // namespace

TapListener::TapListener(const std::string& path, const SplitterSettings& settings) : m_splitter(settings)
{
    m_fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_fd < 0) {
        m_error = path + ": " + std::strerror(errno);
        return;
    }
    termios raw{};
    if (::tcgetattr(m_fd, &raw) == 0) {
        ::cfmakeraw(&raw);
        ::tcsetattr(m_fd, TCSANOW, &raw);
    }
    // What came before anyone listened is no part of this run.
    ::tcflush(m_fd, TCIFLUSH);
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_thread = std::thread([this] { listen(); });
}

TapListener::~TapListener()
{
    stop();
}

BusTime TapListener::now()
{
    return std::chrono::duration_cast<BusTime>(std::chrono::steady_clock::now().time_since_epoch());
}

void TapListener::listen()
{
    std::array<std::uint8_t, 4096> buffer{};
    for (;;) {
        int timeoutMs = kIdlePollMs;
        if (const auto at = m_splitter.decideAt()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*at - now()).count();
            timeoutMs = static_cast<int>(std::clamp<long long>(left, 0, kIdlePollMs));
        }
        std::array<pollfd, 2> fds{pollfd{m_fd, POLLIN, 0}, pollfd{m_wake, POLLIN, 0}};
        if (::poll(fds.data(), fds.size(), timeoutMs) < 0 && errno != EINTR)
            return;
        if (fds[1].revents != 0)
            return;
        if ((fds[0].revents & POLLIN) != 0) {
            const ssize_t got = ::read(m_fd, buffer.data(), buffer.size());
            if (got > 0) {
                keep(m_splitter.feed(std::span(buffer.data(), static_cast<std::size_t>(got)), now()));
                continue;
            }
        }
        keep(m_splitter.idle(now()));
    }
}

void TapListener::keep(std::vector<BusFrame> frames)
{
    if (frames.empty())
        return;
    {
        const std::lock_guard lock(m_mutex);
        m_frames.insert(m_frames.end(), std::make_move_iterator(frames.begin()), std::make_move_iterator(frames.end()));
    }
    m_arrived.notify_all();
}

bool TapListener::waitForFrames(std::size_t count, std::chrono::milliseconds deadline)
{
    std::unique_lock lock(m_mutex);
    return m_arrived.wait_for(lock, deadline, [&] { return m_frames.size() >= count; });
}

std::vector<BusFrame> TapListener::stop()
{
    if (!m_stopped && m_thread.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_wake, &one, sizeof one);
        m_thread.join();
        keep(m_splitter.finish());
    }
    m_stopped = true;
    if (m_fd >= 0)
        ::close(m_fd);
    if (m_wake >= 0)
        ::close(m_wake);
    m_fd = m_wake = -1;
    const std::lock_guard lock(m_mutex);
    return m_frames;
}

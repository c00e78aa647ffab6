#include "net/tcp_stream.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "serial/posix_calls.h"

namespace {

using Clock = std::chrono::steady_clock;

class DescriptorWaiter final : public InputWaiter {
public:
    explicit DescriptorWaiter(int fd) : m_fd(fd) {}
    int fd() const { return m_fd; }

private:
    int m_fd;
};

int pollMilliseconds(Clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

// Connects `fd` (non-blocking) to `address`; 0, or the errno of the failure
// (ETIMEDOUT when no answer came in time, EINTR when a stop came).
int connectSocket(int fd, const addrinfo& address, int stopDescriptor, Clock::time_point deadline)
{
    if (retryOnInterrupt([&] { return ::connect(fd, address.ai_addr, address.ai_addrlen); }) == 0)
        return 0;
    if (errno != EINPROGRESS)
        return errno;
    pollfd fds[2] = {{fd, POLLOUT, 0}, {stopDescriptor, POLLIN, 0}};
    const nfds_t count = stopDescriptor >= 0 ? 2 : 1;
    for (;;) {
        const int ready = ::poll(fds, count, pollMilliseconds(deadline));
        if (ready == -1 && errno == EINTR)
            continue;
        if (ready == -1)
            return errno;
        if (ready == 0)
            return ETIMEDOUT;
        if (count == 2 && (fds[1].revents & POLLIN) != 0)
            return EINTR;
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            return errno;
        return error;
    }
}

} // namespace

TcpStream::~TcpStream()
{
    ::close(m_fd);
}

std::unique_ptr<TcpStream> TcpStream::connect(const StreamPortName& name, int stopDescriptor,
                                              std::chrono::milliseconds limit, std::string& failure)
{
    const std::string named = streamPortNameText(name);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(name.port);
    if (const int status = ::getaddrinfo(name.host.c_str(), service.c_str(), &hints, &found); status != 0) {
        failure = named + ": cannot resolve '" + name.host + "': " + ::gai_strerror(status);
        return nullptr;
    }
    int lastError = 0;
    std::unique_ptr<TcpStream> stream;
    for (const addrinfo* candidate = found; candidate != nullptr && !stream; candidate = candidate->ai_next) {
        const int fd = ::socket(candidate->ai_family, candidate->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                                candidate->ai_protocol);
        if (fd < 0) {
            lastError = errno;
            continue;
        }
        lastError = connectSocket(fd, *candidate, stopDescriptor, Clock::now() + limit);
        if (lastError != 0) {
            ::close(fd);
            if (lastError == EINTR)
                break;
            continue;
        }
        // A request is one small write that must go at once.
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        stream.reset(new TcpStream(fd));
    }
    ::freeaddrinfo(found);
    if (!stream)
        failure = named + ": cannot connect: " +
                  (lastError == EINTR ? std::string("stopped") : std::string(std::strerror(lastError)));
    return stream;
}

std::unique_ptr<InputWaiter> TcpStream::createWaiterOn(int descriptor)
{
    if (descriptor < 0)
        return nullptr;
    return std::make_unique<DescriptorWaiter>(descriptor);
}

InputWait TcpStream::waitForInput(InputWaiter& waiter)
{
    return wait(waiter, std::nullopt);
}

InputWait TcpStream::waitForInput(InputWaiter& waiter, std::chrono::microseconds limit)
{
    return wait(waiter, std::max(limit, std::chrono::microseconds::zero()));
}

InputWait TcpStream::wait(InputWaiter& waiter, const std::optional<std::chrono::microseconds>& limit)
{
    timespec span{};
    if (limit) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*limit);
        span = {static_cast<time_t>(seconds.count()),
                static_cast<long>(std::chrono::nanoseconds(*limit - seconds).count())};
    }
    pollfd fds[2] = {{m_fd, POLLIN | POLLRDHUP, 0}, {static_cast<DescriptorWaiter&>(waiter).fd(), POLLIN, 0}};
    const int ready = retryOnInterrupt([&] { return ::ppoll(fds, 2, limit ? &span : nullptr, nullptr); });
    if (ready == -1)
        return InputWait::Failed;
    if (ready == 0)
        return InputWait::TimedOut;
    if ((fds[1].revents & POLLIN) != 0)
        return InputWait::Woken;
    if ((fds[0].revents & POLLIN) == 0)
        return InputWait::Failed;
    // Bytes the peer sent before it closed are still to be read. With none
    // left, the end of the stream is a failed wait, as a hung-up line's is,
    // not input: reported as input, it would be reported again at once
    // after every read that finds nothing.
    if ((fds[0].revents & POLLRDHUP) != 0) {
        int queued = 0;
        if (retryOnInterrupt([&] { return ::ioctl(m_fd, FIONREAD, &queued); }) == -1 || queued == 0)
            return InputWait::Failed;
    }
    return InputWait::Queued;
}

bool TcpStream::queuedBytes(std::uint32_t& count)
{
    // One look decides: nothing queued, a connection the peer has closed
    // (found now, before a request is written into it), or bytes, which
    // are then counted. A byte arriving between two looks cannot make a
    // live connection look closed.
    count = 0;
    std::uint8_t peeked = 0;
    const ssize_t result = retryOnInterrupt([&] { return ::recv(m_fd, &peeked, 1, MSG_PEEK | MSG_DONTWAIT); });
    if (result == -1)
        return errno == EAGAIN || errno == EWOULDBLOCK;
    if (result == 0)
        return false;
    int queued = 0;
    if (retryOnInterrupt([&] { return ::ioctl(m_fd, FIONREAD, &queued); }) == -1)
        return false;
    count = static_cast<std::uint32_t>(std::max(queued, 1));
    return true;
}

bool TcpStream::read(std::uint8_t* buffer, std::uint32_t max, std::uint32_t& got)
{
    got = 0;
    const ssize_t result = retryOnInterrupt([&] { return ::recv(m_fd, buffer, max, MSG_DONTWAIT); });
    if (result == -1)
        return errno == EAGAIN || errno == EWOULDBLOCK;
    if (result == 0)
        return max == 0;
    got = static_cast<std::uint32_t>(result);
    return true;
}

bool TcpStream::write(const std::uint8_t* data, std::uint32_t count, std::chrono::milliseconds limit)
{
    // The first write into a connection the peer has closed is taken all the
    // same (the peer only answers it with a reset): a port that has gone
    // fails its next write, as a hung-up line does. What the peer sent
    // before it closed hides its end from this look; the read that finds the
    // end says so then.
    std::uint8_t peeked = 0;
    if (retryOnInterrupt([&] { return ::recv(m_fd, &peeked, 1, MSG_PEEK | MSG_DONTWAIT); }) == 0) {
        errno = EPIPE;
        return false;
    }
    const Clock::time_point deadline = Clock::now() + limit;
    std::uint32_t done = 0;
    while (done < count) {
        // MSG_NOSIGNAL: a peer gone is a failed write, not a SIGPIPE.
        const ssize_t result =
            retryOnInterrupt([&] { return ::send(m_fd, data + done, count - done, MSG_NOSIGNAL | MSG_DONTWAIT); });
        if (result > 0) {
            done += static_cast<std::uint32_t>(result);
            continue;
        }
        if (result == -1 && errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        pollfd out{m_fd, POLLOUT, 0};
        const int ready = retryOnInterrupt([&] { return ::poll(&out, 1, pollMilliseconds(deadline)); });
        if (ready <= 0 || (out.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
            return false;
    }
    return true;
}

void TcpStream::discard(Queues queues)
{
    if (queues == Queues::Output)
        return;
    std::array<std::uint8_t, 512> dropped;
    while (retryOnInterrupt([&] { return ::recv(m_fd, dropped.data(), dropped.size(), MSG_DONTWAIT); }) > 0) {
    }
}

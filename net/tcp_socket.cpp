/*
 * Opens listening TCP sockets and accepts connections on them, all non-blocking and closed on
 * exec. An address is resolved first, then each result is tried until one can be bound and
 * listened on. Descriptors are returned raw, so the caller owns and closes them; failure is -1,
 * with a text when opening and with errno when accepting.
 */
#include "net/tcp_socket.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

void makeStreamReady(int fd)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    // Sends small frames at once instead of holding them back to be merged with later data.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

} // namespace

std::string listenAddressText(const std::string& host, std::uint16_t port)
{
    return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

int openListeningSocket(const ListenAddress& address, std::string& failure)
{
    const std::string where = listenAddressText(address.host, address.port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(address.port);
    // The resolver reports its own status codes, so their text comes from gai_strerror and not
    // from errno.
    if (const int status = ::getaddrinfo(address.host.c_str(), service.c_str(), &hints, &found); status != 0) {
        failure = where + ": " + ::gai_strerror(status);
        return -1;
    }
    int fd = -1;
    int lastError = 0;
    // The loop ends at the first candidate that leaves a valid descriptor; if all fail, the error
    // of the last one is reported.
    for (const addrinfo* candidate = found; candidate != nullptr && fd < 0; candidate = candidate->ai_next) {
        fd = ::socket(candidate->ai_family, candidate->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                      candidate->ai_protocol);
        if (fd < 0) {
            lastError = errno;
            continue;
        }
        // Lets a restarted program bind its port again while old connections still linger in
        // TIME_WAIT.
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(fd, candidate->ai_addr, candidate->ai_addrlen) != 0 || ::listen(fd, SOMAXCONN) != 0) {
            // Saved before the close, which may change errno.
            lastError = errno;
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    if (fd < 0)
        failure = where + ": " + std::strerror(lastError);
    return fd;
}

// Asks the socket itself, so a socket opened with port 0 tells here which port the system picked;
// 0 means the query failed.
std::uint16_t listeningPort(int fd)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
}

int acceptConnection(int listeningFd)
{
    for (;;) {
        const int fd = ::accept4(listeningFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        // A signal only interrupts the wait, so the call is repeated. Any other failure, including
        // no connection pending, goes back to the caller as -1.
        if (fd < 0 && errno == EINTR)
            continue;
        if (fd >= 0)
            makeStreamReady(fd);
        return fd;
    }
}

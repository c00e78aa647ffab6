#include "tests/publish/local_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

sockaddr_in localAddress(std::uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A descriptor closed when it goes out of scope.
class Socket {
public:
    Socket() : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
    ~Socket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

} // namespace

std::uint16_t freeLocalPort()
{
    Socket socket;
    sockaddr_in address = localAddress(0);
    socklen_t length = sizeof address;
    if (socket.fd() < 0 || ::bind(socket.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

bool acceptsConnections(std::uint16_t port)
{
    Socket socket;
    const sockaddr_in address = localAddress(port);
    return socket.fd() >= 0 && ::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

std::optional<std::string> httpGet(std::uint16_t port, const std::string& target)
{
    Socket socket;
    const sockaddr_in address = localAddress(port);
    if (socket.fd() < 0 || ::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return std::nullopt;
    const std::string request = "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    if (::send(socket.fd(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
        return std::nullopt;
    // HTTP/1.0: the server closes the connection at the end of the answer.
    std::string answer;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::recv(socket.fd(), buffer, sizeof buffer, 0)) > 0)
        answer.append(buffer, static_cast<std::size_t>(got));
    const std::size_t bodyStart = answer.find("\r\n\r\n");
    // "HTTP/1.x 200 OK"
    if (got < 0 || answer.compare(0, 5, "HTTP/") != 0 || answer.compare(8, 5, " 200 ") != 0 ||
        bodyStart == std::string::npos)
        return std::nullopt;
    return answer.substr(bodyStart + 4);
}

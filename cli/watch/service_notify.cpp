#include "cli/watch/service_notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace {

// How soon a changed status is told while the loop waits for its next
// round: a failure of the broker's connection happens between rounds.
constexpr std::chrono::seconds kStatusLook{1};

// A decimal environment value, or nothing when unset or not a whole number.
std::optional<std::uint64_t> environmentNumber(const char* name)
{
    const char* text = std::getenv(name);
    if (text == nullptr)
        return std::nullopt;
    const char* end = text + std::strlen(text);
    std::uint64_t value = 0;
    const std::from_chars_result read = std::from_chars(text, end, value);
    if (read.ec != std::errc{} || read.ptr != end || read.ptr == text)
        return std::nullopt;
    return value;
}

// The watchdog's period the manager asks for: WATCHDOG_USEC, meant for this
// process when WATCHDOG_PID is unset or names it.
std::optional<std::uint64_t> watchdogMicroseconds()
{
    const std::optional<std::uint64_t> period = environmentNumber("WATCHDOG_USEC");
    if (!period || *period == 0)
        return std::nullopt;
    if (std::getenv("WATCHDOG_PID") != nullptr) {
        const std::optional<std::uint64_t> pid = environmentNumber("WATCHDOG_PID");
        if (!pid || *pid != static_cast<std::uint64_t>(::getpid()))
            return std::nullopt;
    }
    return period;
}

} // namespace

ServiceNotify::ServiceNotify()
{
    const char* socket = std::getenv("NOTIFY_SOCKET");
    if (socket == nullptr)
        return;
    // A path, or an abstract name written with a leading '@'; anything else
    // (empty, relative, too long for sun_path) is no manager to speak to.
    std::string address = socket;
    if (address.starts_with('@'))
        address[0] = '\0';
    else if (!address.starts_with('/'))
        return;
    if (address.size() < 2 || address.size() > sizeof(sockaddr_un::sun_path))
        return;
    m_socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_socket == -1)
        return;
    m_address = std::move(address);
    m_listening = true;
    if (const std::optional<std::uint64_t> period = watchdogMicroseconds()) {
        m_keepAliveEvery = std::chrono::microseconds(*period / 2);
        m_nextKeepAlive = Clock::now();
    }
}

ServiceNotify::~ServiceNotify()
{
    if (m_socket != -1)
        ::close(m_socket);
}

void ServiceNotify::send(const std::string& message) const
{
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    std::memcpy(to.sun_path, m_address.data(), m_address.size());
    // A manager that has gone, or a full queue, loses one message: what is
    // told is told again (the status when it changes, the keep-alive at its
    // next turn), and the loop never waits on the manager.
    (void)::sendto(m_socket, message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
                   reinterpret_cast<const sockaddr*>(&to),
                   static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + m_address.size()));
}

void ServiceNotify::ready()
{
    if (m_listening)
        send("READY=1");
}

void ServiceNotify::status(const std::string& text)
{
    if (!m_listening || text == m_status)
        return;
    m_status = text;
    send("STATUS=" + text);
}

void ServiceNotify::keepAlive()
{
    if (m_keepAliveEvery == Clock::duration::zero())
        return;
    const Clock::time_point now = Clock::now();
    if (now < m_nextKeepAlive)
        return;
    send("WATCHDOG=1");
    m_nextKeepAlive = now + m_keepAliveEvery;
}

ServiceNotify::Clock::time_point ServiceNotify::nextWake() const
{
    if (!m_listening)
        return Clock::time_point::max();
    const Clock::time_point statusLook = Clock::now() + kStatusLook;
    return m_keepAliveEvery == Clock::duration::zero() ? statusLook : std::min(statusLook, m_nextKeepAlive);
}

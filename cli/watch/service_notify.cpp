#include "cli/watch/service_notify.h"

#include <systemd/sd-daemon.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace {

// How soon a changed status is told while the loop waits for its next
// round: a failure of the broker's connection happens between rounds.
constexpr std::chrono::seconds kStatusLook{1};

} // namespace

ServiceNotify::ServiceNotify()
{
    const char* socket = std::getenv("NOTIFY_SOCKET");
    m_listening = socket != nullptr && *socket != '\0';
    if (!m_listening)
        return;
    std::uint64_t period = 0;
    if (sd_watchdog_enabled(0, &period) > 0 && period > 0) {
        m_keepAliveEvery = std::chrono::microseconds(period / 2);
        m_nextKeepAlive = Clock::now();
    }
}

void ServiceNotify::ready()
{
    if (m_listening)
        sd_notify(0, "READY=1");
}

void ServiceNotify::status(const std::string& text)
{
    if (!m_listening || text == m_status)
        return;
    m_status = text;
    sd_notify(0, ("STATUS=" + text).c_str());
}

void ServiceNotify::keepAlive()
{
    if (m_keepAliveEvery == Clock::duration::zero())
        return;
    const Clock::time_point now = Clock::now();
    if (now < m_nextKeepAlive)
        return;
    sd_notify(0, "WATCHDOG=1");
    m_nextKeepAlive = now + m_keepAliveEvery;
}

ServiceNotify::Clock::time_point ServiceNotify::nextWake() const
{
    if (!m_listening)
        return Clock::time_point::max();
    const Clock::time_point statusLook = Clock::now() + kStatusLook;
    return m_keepAliveEvery == Clock::duration::zero() ? statusLook : std::min(statusLook, m_nextKeepAlive);
}

#pragma once

#include <chrono>
#include <string>

// What watch tells the service manager that started it (systemd's
// Type=notify, through libsystemd's sd_notify): READY=1 once the port is open
// and the first round has been read; STATUS= what is wrong now, or that all
// is well, sent when it changes; WATCHDOG=1 from the read loop itself, at
// half the period the manager asks for (WatchdogSec=, handed over as
// WATCHDOG_USEC), so that a loop that is stuck stops sending it and is
// restarted. Started otherwise (NOTIFY_SOCKET not set: by hand, by a script),
// it sends nothing and asks for no wake-ups.
class ServiceNotify {
public:
    using Clock = std::chrono::steady_clock;

    ServiceNotify();

    // Whether a service manager listens.
    bool listening() const { return m_listening; }

    void ready();
    // Sent only when it differs from the last one sent.
    void status(const std::string& text);
    // WATCHDOG=1, when it is due.
    void keepAlive();
    // When the loop should be awake next for keepAlive() or a status() that
    // may have changed; Clock::time_point::max() when nobody listens.
    Clock::time_point nextWake() const;

private:
    bool m_listening = false;
    // Zero: the manager keeps no watchdog.
    Clock::duration m_keepAliveEvery{};
    Clock::time_point m_nextKeepAlive;
    std::string m_status;
};

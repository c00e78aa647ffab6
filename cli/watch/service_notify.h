#pragma once

#include <chrono>
#include <string>

// What watch tells the service manager that started it (systemd's
// Type=notify): READY=1 once the port is open
// and the first round has been read; STATUS= what is wrong now, or that all
// is well, sent when it changes; WATCHDOG=1 from the read loop itself, at
// half the period the manager asks for (WatchdogSec=, handed over as
// WATCHDOG_USEC), so that a loop that is stuck stops sending it and is
// restarted. Started otherwise (NOTIFY_SOCKET not set: by hand, by a script),
// it sends nothing and asks for no wake-ups.
//
// The notify protocol is one datagram a message to the AF_UNIX socket named
// by NOTIFY_SOCKET (a path, or '@' and an abstract name), which systemd
// documents as stable for programs to speak themselves; speaking it here
// spares every start of the command line the loading of libsystemd and the
// six libraries it pulls in.
class ServiceNotify {
public:
    using Clock = std::chrono::steady_clock;

    ServiceNotify();
    ~ServiceNotify();

    ServiceNotify(const ServiceNotify&) = delete;
    ServiceNotify& operator=(const ServiceNotify&) = delete;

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
    void send(const std::string& message) const;

    bool m_listening = false;
    int m_socket = -1;
    std::string m_address; // sockaddr_un's sun_path, its length the name's
    // Zero: the manager keeps no watchdog.
    Clock::duration m_keepAliveEvery{};
    Clock::time_point m_nextKeepAlive;
    std::string m_status;
};

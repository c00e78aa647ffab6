#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

// Turns a hang into a failure: unless it is destroyed within `limit`, it
// reports `what` on stderr and aborts the test program. Put one around a step
// that must never block (a close, a join) so a deadlock fails fast instead of
// waiting for the test runner's timeout.
class Watchdog {
public:
    Watchdog(std::string what, std::chrono::milliseconds limit);
    ~Watchdog();

    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    std::thread m_thread;
};

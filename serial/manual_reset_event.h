#pragma once

#include <condition_variable>
#include <mutex>

// An event that stays signalled until it is reset: every waiter passes while
// it is set, none while it is reset.
class ManualResetEvent {
public:
    explicit ManualResetEvent(bool signalled) : m_signalled(signalled) {}

    void set();
    void reset();
    void wait();
    bool isSet() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_signalled;
};

#pragma once

#include <pthread.h>

#include <cstddef>

// While it lives, no thread can be made with the default attributes (what
// std::thread uses): their stack is made too large for any address space,
// so pthread_create fails with EAGAIN, as when the system is out of threads
// or memory. The default is given back at the end.
class ThreadsRefused {
public:
    ThreadsRefused()
    {
        m_saved = ::pthread_getattr_default_np(&m_before) == 0;
        pthread_attr_t huge;
        ::pthread_attr_init(&huge);
        ::pthread_attr_setstacksize(&huge, std::size_t(1) << 50);
        m_refusing = ::pthread_setattr_default_np(&huge) == 0;
        ::pthread_attr_destroy(&huge);
    }
    ~ThreadsRefused()
    {
        if (m_saved) {
            ::pthread_setattr_default_np(&m_before);
            ::pthread_attr_destroy(&m_before);
        }
    }
    ThreadsRefused(const ThreadsRefused&) = delete;
    ThreadsRefused& operator=(const ThreadsRefused&) = delete;

    bool refusing() const { return m_saved && m_refusing; }

private:
    pthread_attr_t m_before{};
    bool m_saved = false;
    bool m_refusing = false;
};

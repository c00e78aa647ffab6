#include "cli/watch/disk_forcer.h"

#include <cerrno>

#include <unistd.h>

DiskForcer::DiskForcer(int descriptor) : m_fd(descriptor), m_thread([this] { run(); }) {}

DiskForcer::~DiskForcer()
{
    end();
}

bool DiskForcer::written()
{
    const std::lock_guard lock(m_mutex);
    if (m_error != 0) {
        errno = m_error;
        return false;
    }
    m_unforced = true;
    if (m_idle) {
        m_idle = false;
        m_due = std::chrono::steady_clock::now() + kDelay;
        m_wake.notify_one();
    }
    return true;
}

bool DiskForcer::finish()
{
    end();
    const bool forced = ::fdatasync(m_fd) == 0;
    if (m_error != 0) {
        errno = m_error;
        return false;
    }
    return forced;
}

void DiskForcer::end()
{
    if (!m_thread.joinable())
        return;
    {
        const std::lock_guard lock(m_mutex);
        m_ending = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void DiskForcer::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_ending || !m_idle; });
        while (!m_ending) {
            if (m_wake.wait_until(lock, m_due, [this] { return m_ending; }))
                return;
            if (!m_unforced) {
                m_idle = true;
                break;
            }
            m_unforced = false;
            // What is written from now on may miss this forcing: the next
            // one is due kDelay from now, within kDelay of its writing. The
            // thread sleeps until then rather than waiting for the next
            // line's notice, which spares it (and the writer) a wake-up a
            // forcing while lines keep coming.
            m_due = std::chrono::steady_clock::now() + kDelay;
            lock.unlock();
            const bool forced = ::fdatasync(m_fd) == 0;
            const int error = errno;
            lock.lock();
            if (!forced && m_error == 0)
                m_error = error;
        }
        if (m_ending)
            return;
    }
}

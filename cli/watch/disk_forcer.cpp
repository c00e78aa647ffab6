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
    if (!m_due) {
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
        m_wake.wait(lock, [this] { return m_ending || m_due; });
        if (m_ending || m_wake.wait_until(lock, *m_due, [this] { return m_ending; }))
            return;
        m_due.reset();
        lock.unlock();
        const bool forced = ::fdatasync(m_fd) == 0;
        const int error = errno;
        lock.lock();
        if (!forced && m_error == 0)
            m_error = error;
    }
}

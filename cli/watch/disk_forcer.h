#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

// Forces what is written to a file onto the disk (fdatasync) on a thread of
// its own, at most kDelay after it was written. The program's own waits,
// between reads or for an answer that takes its whole timeout, never hold a
// forcing back, and lines written close together share one.
class DiskForcer {
public:
    static constexpr std::chrono::milliseconds kDelay{100};

    // Throws std::system_error when the thread cannot be made.
    explicit DiskForcer(int descriptor);
    // Ends the thread; what is not forced yet stays so.
    ~DiskForcer();

    DiskForcer(const DiskForcer&) = delete;
    DiskForcer& operator=(const DiskForcer&) = delete;

    // Something was written: it is forced within kDelay from now. False
    // with errno set when an earlier forcing failed.
    bool written();

    // Ends the thread, then forces what is still unforced, on the calling
    // thread. False with errno set when this or an earlier forcing failed.
    bool finish();

private:
    void run();
    void end();

    const int m_fd;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    // Guarded by m_mutex.
    // The thread waits for something to be written; the writer wakes it.
    bool m_idle = true;
    // Written since the last forcing began.
    bool m_unforced = false;
    // When the next forcing is due, while not idle.
    std::chrono::steady_clock::time_point m_due;
    int m_error = 0; // the first forcing's that failed
    bool m_ending = false;

    // Last: started when everything above exists.
    std::thread m_thread;
};

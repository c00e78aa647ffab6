#pragma once

#include <poll.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <thread>

// The threads this process has now, as /proc lists them.
inline std::size_t threadCount()
{
    std::error_code ignored;
    std::size_t count = 0;
    for (auto task = std::filesystem::directory_iterator("/proc/self/task", ignored);
         task != std::filesystem::directory_iterator(); task.increment(ignored))
        ++count;
    return count;
}

// The threads this process has once any helper thread that a runtime starts
// with the first thread made (ThreadSanitizer's, say) is running: a count
// to wait for after threads of the test's own have come and gone.
inline std::size_t settledThreadCount()
{
    std::thread([] {}).join();
    return threadCount();
}

// Waits until the process has no more than `count` threads: a thread left to
// itself has ended. False if the deadline passed first.
inline bool waitForThreadCount(std::size_t count, std::chrono::milliseconds deadline = std::chrono::seconds(10))
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (threadCount() > count) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        // An ending thread cannot be waited on from here: look again shortly.
        pollfd none{-1, 0, 0};
        ::poll(&none, 1, 5);
    }
    return true;
}

#pragma once

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "tests/support/scratch_folder.h"

// Waits, without polling the clock, until the contents of the file at
// `path`, which must be there, satisfy `done`: inotify wakes the wait at each
// change. False if the deadline passed first.
template <typename Done> bool waitForFile(const std::string& path, Done done, std::chrono::milliseconds deadline)
{
    const int watch = ::inotify_init1(IN_CLOEXEC);
    if (watch < 0 || ::inotify_add_watch(watch, path.c_str(), IN_MODIFY) < 0) {
        if (watch >= 0)
            ::close(watch);
        return false;
    }
    const auto end = std::chrono::steady_clock::now() + deadline;
    bool reached = false;
    for (;;) {
        reached = done(fileContents(path));
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd changed{watch, POLLIN, 0};
        if (reached || left.count() <= 0 || ::poll(&changed, 1, static_cast<int>(left.count())) <= 0)
            break;
        char events[4096];
        if (::read(watch, events, sizeof events) <= 0)
            break;
    }
    ::close(watch);
    return reached;
}

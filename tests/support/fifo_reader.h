#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

// A FIFO at `path` and its reader, played by the test: it is open for
// reading from the start (so a writer's non-blocking open finds a reader),
// reads only when asked, and holds at most one page unread, so that a writer
// soon waits for it.
class FifoReader {
public:
    explicit FifoReader(std::string path) : m_path(std::move(path))
    {
        if (::mkfifo(m_path.c_str(), 0666) != 0)
            return;
        m_fd = ::open(m_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (m_fd >= 0)
            ::fcntl(m_fd, F_SETPIPE_SZ, 4096);
    }
    ~FifoReader() { close(); }
    FifoReader(const FifoReader&) = delete;
    FifoReader& operator=(const FifoReader&) = delete;

    bool made() const { return m_fd >= 0; }
    const std::string& path() const { return m_path; }

    // Reads until what came holds `count` line ends, the writers have all
    // gone, or the deadline passes; returns all that came so far.
    std::string readLines(std::size_t count, std::chrono::milliseconds deadline = std::chrono::seconds(5))
    {
        const auto end = std::chrono::steady_clock::now() + deadline;
        while (lineEnds() < count) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd readable{m_fd, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0)
                break;
            char chunk[4096];
            const ssize_t got = ::read(m_fd, chunk, sizeof chunk);
            if (got <= 0)
                break;
            m_text.append(chunk, static_cast<std::size_t>(got));
        }
        return m_text;
    }

    // Waits until the FIFO has no room left, so that a writer waits for the
    // reader; false if the deadline passed first. Room is what a writer's
    // poll sees, through an end opened for the look alone.
    bool waitUntilFull(std::chrono::milliseconds deadline = std::chrono::seconds(5)) const
    {
        const auto end = std::chrono::steady_clock::now() + deadline;
        for (;;) {
            const int look = ::open(m_path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            pollfd room{look, POLLOUT, 0};
            const bool full = look >= 0 && ::poll(&room, 1, 0) == 0;
            if (look >= 0)
                ::close(look);
            if (full)
                return true;
            if (std::chrono::steady_clock::now() >= end)
                return false;
            // Nothing to wait on for a FIFO filling up: look again shortly.
            pollfd none{-1, 0, 0};
            ::poll(&none, 1, 5);
        }
    }

    // Whether every writer has closed its end: what a reader takes for the
    // end of the data.
    bool writersGone() const
    {
        pollfd hungUp{m_fd, 0, 0};
        return ::poll(&hungUp, 1, 0) == 1 && (hungUp.revents & POLLHUP) != 0;
    }

    // The reader goes.
    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    std::size_t lineEnds() const
    {
        std::size_t count = 0;
        for (const char c : m_text)
            count += c == '\n' ? 1 : 0;
        return count;
    }

    std::string m_path;
    int m_fd = -1;
    std::string m_text;
};

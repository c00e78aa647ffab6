#pragma once

#include <sys/resource.h>

#include <csignal>

// While it lives, this process writes no file past `bytes`: a write that
// would cross the limit writes what fits and returns short, the next one
// fails with EFBIG, as on a disk that fills in the middle of a write (a full
// disk says ENOSPC instead). SIGXFSZ, which would end the process, is
// ignored meanwhile. Both are given back at the end.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        m_saved = ::getrlimit(RLIMIT_FSIZE, &m_before) == 0;
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_before;
        limit.rlim_cur = bytes;
        m_limited = m_saved && ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit()
    {
        if (m_saved)
            ::setrlimit(RLIMIT_FSIZE, &m_before);
        std::signal(SIGXFSZ, m_handler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    bool limited() const { return m_limited; }

private:
    rlimit m_before{};
    bool m_saved = false;
    bool m_limited = false;
    void (*m_handler)(int) = SIG_DFL;
};

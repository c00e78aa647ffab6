#include "record/line_file.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::string kNothing;
const std::string kLineEnd = "\n";

// While it lives, a write to a pipe whose reader has gone fails with EPIPE
// without ending the program: SIGPIPE, which the kernel sends to the thread
// that wrote, is blocked in this thread, and one raised meanwhile is taken
// back before the block is lifted. One that was pending before is left as it
// was. A program that ignores SIGPIPE (the command line does) needs none of
// it: `needed` false holds nothing.
class PipeSignalHeld {
public:
    explicit PipeSignalHeld(bool needed) : m_needed(needed)
    {
        if (!m_needed)
            return;
        ::sigemptyset(&m_pipe);
        ::sigaddset(&m_pipe, SIGPIPE);
        sigset_t pending;
        ::sigemptyset(&pending);
        m_pendingBefore = ::sigpending(&pending) == 0 && ::sigismember(&pending, SIGPIPE) == 1;
        ::pthread_sigmask(SIG_BLOCK, &m_pipe, &m_before);
    }
    ~PipeSignalHeld()
    {
        if (!m_needed)
            return;
        const int error = errno;
        if (!m_pendingBefore) {
            const timespec now{};
            while (::sigtimedwait(&m_pipe, nullptr, &now) == SIGPIPE) {
            }
        }
        ::pthread_sigmask(SIG_SETMASK, &m_before, nullptr);
        errno = error;
    }
    PipeSignalHeld(const PipeSignalHeld&) = delete;
    PipeSignalHeld& operator=(const PipeSignalHeld&) = delete;

private:
    bool m_needed;
    sigset_t m_pipe;
    sigset_t m_before;
    bool m_pendingBefore = false;
};

// Whether the regular file open as `descriptor`, `size` bytes long, ends in
// half a line. Read through a descriptor of its own, opened by the name
// /proc gives the open file, so that it is the same file whatever its name
// now; a file that cannot be read is taken to end cleanly.
bool endsInHalfALine(int descriptor, off_t size)
{
    if (size == 0)
        return false;
    const std::string self = "/proc/self/fd/" + std::to_string(descriptor);
    const int reader = ::open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (reader < 0)
        return false;
    char last = '\n';
    ssize_t got;
    do
        got = ::pread(reader, &last, 1, size - 1);
    while (got < 0 && errno == EINTR);
    ::close(reader);
    return got == 1 && last != '\n';
}

} // namespace

LineFile::~LineFile()
{
    if (m_owned)
        ::close(m_fd);
}

LineFile::LineFile(LineFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_stop(other.m_stop), m_owned(std::exchange(other.m_owned, false)),
      m_regular(other.m_regular), m_streamBegun(other.m_streamBegun), m_tornTail(other.m_tornTail),
      m_pipeSignalIgnored(other.m_pipeSignalIgnored)
{
}

LineFile& LineFile::operator=(LineFile&& other) noexcept
{
    if (this != &other) {
        if (m_owned)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_stop = other.m_stop;
        m_owned = std::exchange(other.m_owned, false);
        m_regular = other.m_regular;
        m_streamBegun = other.m_streamBegun;
        m_tornTail = other.m_tornTail;
        m_pipeSignalIgnored = other.m_pipeSignalIgnored;
    }
    return *this;
}

bool LineFile::open(const std::string& path, int extraFlags)
{
    int descriptor;
    do
        descriptor = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | extraFlags, 0666);
    while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0)
        return false;
    *this = LineFile();
    m_fd = descriptor;
    m_owned = true;
    return examine();
}

bool LineFile::adopt(int descriptor)
{
    *this = LineFile();
    m_fd = descriptor;
    return examine();
}

bool LineFile::examine()
{
    struct stat status {};
    if (::fstat(m_fd, &status) != 0)
        return false;
    m_regular = S_ISREG(status.st_mode);
    m_tornTail = m_regular && endsInHalfALine(m_fd, status.st_size);
    return true;
}

bool LineFile::waitForRoom(int stopDescriptor)
{
    // With a stop, the writes do not block but wait in poll(), which sees
    // the stop too.
    const int flags = ::fcntl(m_fd, F_GETFL);
    const int wanted = stopDescriptor < 0 ? flags & ~O_NONBLOCK : flags | O_NONBLOCK;
    if (flags < 0 || ::fcntl(m_fd, F_SETFL, wanted) != 0)
        return false;
    m_stop = stopDescriptor;
    return true;
}

bool LineFile::append(const std::string& text, const std::string& header)
{
    if (!m_regular) {
        if (!m_pipeSignalIgnored) {
            struct sigaction current {};
            m_pipeSignalIgnored = ::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
        }
        const PipeSignalHeld held(!*m_pipeSignalIgnored);
        // Two calls, not one with `?:`: that would copy the text every line.
        if (!(m_streamBegun ? writeAll(text) : writeAll(header + text)))
            return false;
        m_streamBegun = true;
        return true;
    }
    struct stat before {};
    if (::fstat(m_fd, &before) != 0)
        return false;
    // An empty file has no torn line to end, whatever it held when opened.
    const std::string& front = before.st_size == 0 ? header : m_tornTail ? kLineEnd : kNothing;
    if (front.empty() ? writeAll(text) : writeAll(front + text)) {
        m_tornTail = false;
        return true;
    }
    const int error = errno;
    struct stat after {};
    if (::fstat(m_fd, &after) == 0 && after.st_size > before.st_size) {
        // Should the cut fail too (an append-only file), the next opening
        // finds the torn line and starts on a new one.
        [[maybe_unused]] const int cut = ::ftruncate(m_fd, before.st_size);
    }
    errno = error;
    return false;
}

bool LineFile::writeAll(const std::string& text)
{
    const char* next = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t written = ::write(m_fd, next, left);
        if (written < 0) {
            if (errno == EINTR || (errno == EAGAIN && m_stop >= 0 && roomOrStop()))
                continue;
            return false;
        }
        next += written;
        left -= static_cast<std::size_t>(written);
    }
    return true;
}

bool LineFile::roomOrStop()
{
    pollfd watched[2] = {{m_fd, POLLOUT, 0}, {m_stop, POLLIN, 0}};
    int ready;
    do
        ready = ::poll(watched, 2, -1);
    while (ready < 0 && errno == EINTR);
    if (ready < 0)
        return false;
    if ((watched[1].revents & POLLIN) != 0) {
        errno = ECANCELED;
        return false;
    }
    // Room, or an error the next write reports.
    return true;
}

bool LineFile::close()
{
    if (!m_owned)
        return true;
    m_owned = false;
    // Linux frees the descriptor even when close(2) is interrupted.
    return ::close(std::exchange(m_fd, -1)) == 0 || errno == EINTR;
}

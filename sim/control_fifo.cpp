#include "sim/control_fifo.h"

#include "sim/sim_line.h"

#include <array>
#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::size_t kReadChunk = 1024;

} // namespace

ControlFifo::~ControlFifo()
{
    if (m_reader < 0)
        return;
    ::close(m_keeper);
    ::close(m_reader);
    ::unlink(m_path.c_str());
}

bool ControlFifo::open(const std::string& path)
{
    // Only its owner may steer the simulator.
    if (::mkfifo(path.c_str(), 0600) != 0 && errno != EEXIST) {
        reportError(path);
        return false;
    }
    struct stat there {};
    if (::lstat(path.c_str(), &there) != 0 || !S_ISFIFO(there.st_mode)) {
        std::fprintf(stderr, "thermo-rtu-sim: %s is there and is not a FIFO\n", path.c_str());
        return false;
    }
    // The reading end first: a non-blocking writing end opens only while
    // there is one.
    const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const int keeper = reader < 0 ? -1 : ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (keeper < 0) {
        reportError(path);
        if (reader >= 0)
            ::close(reader);
        return false;
    }
    m_path = path;
    m_reader = reader;
    m_keeper = keeper;
    return true;
}

bool ControlFifo::takeLines(std::vector<std::string>& lines)
{
    std::array<char, kReadChunk> buffer{};
    for (;;) {
        const ssize_t got = ::read(m_reader, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && errno == EAGAIN)
            break;
        if (got <= 0) {
            reportError("control FIFO");
            return false;
        }
        m_partial.append(buffer.data(), static_cast<std::size_t>(got));
    }
    std::size_t start = 0;
    for (std::size_t end = m_partial.find('\n'); end != std::string::npos; end = m_partial.find('\n', start)) {
        lines.push_back(m_partial.substr(start, end - start));
        start = end + 1;
    }
    m_partial.erase(0, start);
    return true;
}

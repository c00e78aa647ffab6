#include "cli/line_output.h"

#include "serial/posix_calls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr std::chrono::milliseconds kForcingInterval{100};

} // namespace

LineOutput::LineOutput() : m_fd(STDOUT_FILENO) {}

LineOutput::~LineOutput()
{
    if (!m_ownsFd)
        return;
    if (m_regularFile)
        ::fdatasync(m_fd);
    ::close(m_fd);
}

bool LineOutput::openFile(const std::string& path, std::string& failure)
{
    const int fd =
        retryOnInterrupt([&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644); });
    if (fd < 0) {
        failure = path + ": " + std::strerror(errno);
        return false;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        failure = path + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    m_fd = fd;
    m_ownsFd = true;
    m_regularFile = S_ISREG(status.st_mode);
    m_empty = !m_regularFile || status.st_size == 0;
    return true;
}

bool LineOutput::writeLine(const std::string& line)
{
    m_buffer.assign(line);
    m_buffer += '\n';
    std::size_t done = 0;
    while (done < m_buffer.size()) {
        const ssize_t written =
            retryOnInterrupt([&] { return ::write(m_fd, m_buffer.data() + done, m_buffer.size() - done); });
        if (written <= 0) {
            m_readerGone = written < 0 && errno == EPIPE;
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    m_empty = false;
    if (m_regularFile) {
        const auto now = std::chrono::steady_clock::now();
        if (!m_lastForced || now - *m_lastForced >= kForcingInterval) {
            ::fdatasync(m_fd);
            m_lastForced = now;
        }
    }
    return true;
}

#include "record/record_file.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Writes all of `text`, retrying interrupted and short writes; errno on failure.
bool writeAll(int descriptor, const std::string& text)
{
    const char* next = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t written = ::write(descriptor, next, left);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        next += written;
        left -= static_cast<std::size_t>(written);
    }
    return true;
}

// O_NONBLOCK: a FIFO without a reader is refused (ENXIO) instead of holding
// the thread that writes (the window's at the start) in open(2); a regular
// file ignores it.
constexpr int kOpenFlags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

std::string systemMessage(int error)
{
    char buffer[256];
    // The GNU strerror_r: returns the message, not always in `buffer`.
    return strerror_r(error, buffer, sizeof buffer);
}

} // namespace

RecordFile::RecordFile(std::string path) : m_path(std::move(path)) {}

bool RecordFile::start(const std::string& header)
{
    m_header = header;
    m_failure = {RecordFailure::Step::Start, 0};
    // A pipe or a device is new to every record: it gets the header.
    return openAndWrite(O_CREAT, true, std::string());
}

bool RecordFile::append(const std::string& lines)
{
    m_failure = {RecordFailure::Step::Append, 0};
    return openAndWrite(0, false, lines + '\n');
}

bool RecordFile::openAndWrite(int extraFlags, bool streamGetsHeader, const std::string& lines)
{
    const int descriptor = ::open(m_path.c_str(), kOpenFlags | extraFlags, 0666);
    if (descriptor < 0) {
        m_failure.error = errno;
        return false;
    }
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) {
        m_failure.error = errno;
        return closeOpened(descriptor, false);
    }
    // A regular file gets the header whenever it is empty.
    const bool withHeader = S_ISREG(status.st_mode) ? status.st_size == 0 : streamGetsHeader;
    return closeOpened(descriptor, writeOpened(descriptor, withHeader, lines));
}

bool RecordFile::writeOpened(int descriptor, bool withHeader, const std::string& lines)
{
    // Header and lines in one write, so that a reader never sees the header
    // alone.
    if (writeAll(descriptor, withHeader ? m_header + '\n' + lines : lines))
        return true;
    m_failure.error = errno;
    return false;
}

bool RecordFile::closeOpened(int descriptor, bool ok)
{
    // Some file systems report a failed write only here (NFS, a full quota).
    // Linux frees the descriptor even when close(2) is interrupted.
    if (::close(descriptor) != 0 && errno != EINTR && ok) {
        m_failure.error = errno;
        return false;
    }
    return ok;
}

std::string recordFailureText(const RecordFailure& failure, const std::string& path)
{
    const std::string what =
        failure.step == RecordFailure::Step::Start ? "无法写入记录文件 " : "记录已停止：无法写入记录文件 ";
    return what + path + "：" + systemMessage(failure.error);
}

#include "record/record_file.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>

namespace {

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
    LineFile file;
    if (!file.open(m_path, O_CREAT | O_NONBLOCK))
        return failed();
    if (!write(file, std::string()))
        return false;
    if (file.regular())
        return true;
    if (!file.waitForRoom())
        return failed();
    m_stream = std::move(file);
    return true;
}

bool RecordFile::append(const std::string& lines)
{
    m_failure = {RecordFailure::Step::Append, 0};
    if (m_stream.isOpen())
        return m_stream.append(lines + '\n') || failed();
    LineFile file;
    if (!file.open(m_path, O_NONBLOCK))
        return failed();
    return write(file, lines + '\n');
}

bool RecordFile::write(LineFile& file, const std::string& lines)
{
    // Header and lines in one write, so that a reader never sees the header
    // alone.
    const bool written = file.append(lines, m_header + '\n');
    if (!written)
        failed();
    if (!file.regular())
        return written;
    // A failure seen at the close counts only when the write went well:
    // the write's own error says more.
    const bool closed = file.close();
    if (written && !closed)
        return failed();
    return written;
}

bool RecordFile::failed()
{
    m_failure.error = errno;
    return false;
}

std::string recordFailureText(const RecordFailure& failure, const std::string& path)
{
    switch (failure.step) {
    case RecordFailure::Step::Start:
        return "无法写入记录文件 " + path + "：" + systemMessage(failure.error);
    case RecordFailure::Step::Append:
        break;
    case RecordFailure::Step::Writer:
        return "无法开始记录 " + path + "：无法创建写入线程：" + systemMessage(failure.error);
    }
    return "记录已停止：无法写入记录文件 " + path + "：" + systemMessage(failure.error);
}

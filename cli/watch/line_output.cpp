#include "cli/watch/line_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

LineOutput::LineOutput()
{
    // A standard output that cannot be examined is taken for a stream: the
    // first write says what is wrong with it. A pipe whose reader has gone
    // cannot be opened anew (ENXIO): the first write finds that out too.
    struct stat status {};
    if (::fstat(STDOUT_FILENO, &status) == 0 && S_ISFIFO(status.st_mode) &&
        m_file.open("/proc/self/fd/" + std::to_string(STDOUT_FILENO), O_NONBLOCK))
        return;
    static_cast<void>(m_file.adopt(STDOUT_FILENO));
}

bool LineOutput::openFile(const std::string& path, std::string& failure)
{
    if (m_file.open(path, O_CREAT))
        return true;
    failure = path + ": " + std::strerror(errno);
    return false;
}

bool LineOutput::waitsEndOnStop(int stopDescriptor)
{
    return m_file.regular() || m_file.waitForRoom(stopDescriptor);
}

bool LineOutput::writeLine(const std::string& line)
{
    m_buffer.assign(line);
    m_buffer += '\n';
    if (!m_file.append(m_buffer, m_header)) {
        m_readerGone = errno == EPIPE;
        if (errno == ECANCELED)
            ++m_notWritten;
        return false;
    }
    if (!m_file.regular())
        return true;
    if (!m_forcer) {
        try {
            m_forcer = std::make_unique<DiskForcer>(m_file.descriptor());
        } catch (const std::system_error& error) {
            errno = error.code().value();
            return false;
        }
    }
    return m_forcer->written();
}

bool LineOutput::finish()
{
    const bool forced = !m_forcer || m_forcer->finish();
    const int error = errno;
    m_forcer.reset();
    if (!m_file.close())
        return false;
    errno = error;
    return forced;
}

#include "tests/support/exclusive_flag.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

int exclusiveFlag(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd == -1)
        return -1;
    int exclusive = -1;
    if (::ioctl(fd, TIOCGEXCL, &exclusive) == -1)
        exclusive = -1;
    ::close(fd);
    return exclusive;
}

#include "tests/support/pty_line_speed.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <system_error>

std::uint32_t ptyLineSpeed(int fd)
{
    termios2 line{};
    if (::ioctl(fd, TCGETS2, &line) == -1)
        throw std::system_error(errno, std::generic_category(), "TCGETS2");
    return line.c_ospeed;
}

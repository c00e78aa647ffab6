#include "sim/terminal_speed.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

std::optional<TerminalSpeeds> readTerminalSpeeds(int fd)
{
    termios2 settings{};
    if (::ioctl(fd, TCGETS2, &settings) != 0)
        return std::nullopt;
    const SimParity parity = (settings.c_cflag & PARENB) == 0   ? SimParity::None
                             : (settings.c_cflag & PARODD) != 0 ? SimParity::Odd
                                                                : SimParity::Even;
    return TerminalSpeeds{settings.c_ispeed, settings.c_ospeed, {parity, (settings.c_cflag & CSTOPB) != 0 ? 2 : 1}};
}

bool setTerminalSpeed(int fd, std::uint32_t speed)
{
    termios2 settings{};
    if (::ioctl(fd, TCGETS2, &settings) != 0)
        return false;
    settings.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
    settings.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    settings.c_ispeed = speed;
    settings.c_ospeed = speed;
    return ::ioctl(fd, TCSETS2, &settings) == 0;
}

// Kept apart from the rest of the port: <asm/termbits.h>, which has the
// termios2 record needed for speeds outside the B-constants, clashes with
// <termios.h>.
#include "serial/posix_line.h"

#include "serial/posix_calls.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace {

// A speed that has a B-constant is set by it, so that plain termios readers
// see it; any other goes as a number with BOTHER.
tcflag_t speedCode(std::int32_t baud)
{
    struct Standard {
        std::int32_t baud;
        tcflag_t code;
    };
    static constexpr Standard kStandard[] = {
        {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
        {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
        {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
        {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
        {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
        {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
    };
    for (const Standard& standard : kStandard) {
        if (standard.baud == baud)
            return standard.code;
    }
    return BOTHER;
}

} // namespace

bool applyRawLine(int fd, std::int32_t baud)
{
    if (baud <= 0)
        return false;
    termios2 line{};
    if (retryOnInterrupt([&] { return ::ioctl(fd, TCGETS2, &line); }) == -1)
        return false;

    line.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY);
    line.c_oflag &= ~OPOST;
    line.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    line.c_cflag &= ~(CSIZE | PARENB | CRTSCTS | CBAUD | CIBAUD);
    const tcflag_t code = speedCode(baud);
    line.c_cflag |= CS8 | CSTOPB | CLOCAL | CREAD | code | (code << IBSHIFT);
    line.c_ispeed = static_cast<speed_t>(baud);
    line.c_ospeed = static_cast<speed_t>(baud);
    line.c_cc[VMIN] = 0;
    line.c_cc[VTIME] = 0;
    return retryOnInterrupt([&] { return ::ioctl(fd, TCSETS2, &line); }) == 0;
}

std::int32_t readLineSpeed(int fd)
{
    termios2 line{};
    if (retryOnInterrupt([&] { return ::ioctl(fd, TCGETS2, &line); }) == -1)
        return 0;
    return static_cast<std::int32_t>(line.c_ospeed);
}

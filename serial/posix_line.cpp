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

bool applyRawLine(int fd, const LineSettings& line)
{
    if (line.baud <= 0)
        return false;
    termios2 settings{};
    if (retryOnInterrupt([&] { return ::ioctl(fd, TCGETS2, &settings); }) == -1)
        return false;

    settings.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK);
    settings.c_oflag &= ~OPOST;
    settings.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    settings.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | CBAUD | CIBAUD);
    const tcflag_t code = speedCode(line.baud);
    settings.c_cflag |= CS8 | CLOCAL | CREAD | code | (code << IBSHIFT);
    if (line.stopBits == 2)
        settings.c_cflag |= CSTOPB;
    if (line.parity != Parity::None) {
        settings.c_cflag |= PARENB | (line.parity == Parity::Odd ? PARODD : 0);
        // A character with a parity error reads as 0, which the CRC then
        // refuses, instead of passing for a good one.
        settings.c_iflag |= INPCK;
    }
    settings.c_ispeed = static_cast<speed_t>(line.baud);
    settings.c_ospeed = static_cast<speed_t>(line.baud);
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    return retryOnInterrupt([&] { return ::ioctl(fd, TCSETS2, &settings); }) == 0;
}

LineSettings readLine(int fd)
{
    termios2 settings{};
    if (retryOnInterrupt([&] { return ::ioctl(fd, TCGETS2, &settings); }) == -1)
        return {0};
    const Parity parity = (settings.c_cflag & PARENB) == 0   ? Parity::None
                          : (settings.c_cflag & PARODD) != 0 ? Parity::Odd
                                                             : Parity::Even;
    return {static_cast<std::int32_t>(settings.c_ospeed), parity, (settings.c_cflag & CSTOPB) != 0 ? 2 : 1};
}

// Kept apart from the rest of the port: <asm/termbits.h>, which has the
// termios2 record needed for speeds outside the B-constants, clashes with
// <termios.h>.
#include "serial/posix_line.h"

#include "serial/posix_calls.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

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
    line.c_cflag |= CS8 | CSTOPB | CLOCAL | CREAD | BOTHER | (BOTHER << IBSHIFT);
    line.c_ispeed = static_cast<speed_t>(baud);
    line.c_ospeed = static_cast<speed_t>(baud);
    line.c_cc[VMIN] = 0;
    line.c_cc[VTIME] = 0;
    return retryOnInterrupt([&] { return ::ioctl(fd, TCSETS2, &line); }) == 0;
}

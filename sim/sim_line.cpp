#include "sim/sim_line.h"

#include "sim/terminal_speed.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <linux/serial.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

struct SpeedCode {
    std::int32_t baud;
    speed_t code;
};

constexpr std::array kSpeedCodes{
    SpeedCode{1200, B1200},     SpeedCode{2400, B2400},     SpeedCode{4800, B4800},     SpeedCode{9600, B9600},
    SpeedCode{19200, B19200},   SpeedCode{38400, B38400},   SpeedCode{57600, B57600},   SpeedCode{115200, B115200},
    SpeedCode{230400, B230400}, SpeedCode{460800, B460800}, SpeedCode{921600, B921600},
};

std::optional<speed_t> speedCode(std::int32_t baud)
{
    const auto found =
        std::find_if(kSpeedCodes.begin(), kSpeedCodes.end(), [&](const SpeedCode& s) { return s.baud == baud; });
    if (found == kSpeedCodes.end())
        return std::nullopt;
    return found->code;
}

// Raw, 8 data bits, the framing's parity and stop bits. VMIN 1 on a
// non-blocking descriptor: an empty queue reads as EAGAIN, so a read of 0
// means that the line hung up. A serial device must be given a speed its
// driver knows; a pty has no line speed of its own and records any, so that
// its port starts at the simulator's speed and a master that sets none finds
// it.
bool configureLine(int fd, std::int32_t baud, const Framing& framing, bool serialDevice)
{
    termios settings{};
    if (::tcgetattr(fd, &settings) != 0) {
        reportError("tcgetattr");
        return false;
    }
    ::cfmakeraw(&settings);
    settings.c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD | CSTOPB | CSIZE);
    settings.c_cflag |= CS8 | CLOCAL | CREAD;
    if (framing.stopBits == 2)
        settings.c_cflag |= CSTOPB;
    if (framing.parity != SimParity::None)
        settings.c_cflag |= PARENB | (framing.parity == SimParity::Odd ? PARODD : 0);
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    const std::optional<speed_t> code = speedCode(baud);
    if (code) {
        ::cfsetispeed(&settings, *code);
        ::cfsetospeed(&settings, *code);
    } else if (serialDevice) {
        std::fprintf(stderr, "thermo-rtu-sim: a serial device cannot be set to %d bit/s\n", baud);
        return false;
    }
    if (::tcsetattr(fd, TCSANOW, &settings) != 0) {
        reportError("tcsetattr");
        return false;
    }
    if (!code && !setTerminalSpeed(fd, static_cast<std::uint32_t>(baud))) {
        reportError("TCSETS2");
        return false;
    }
    return true;
}

} // namespace

void reportError(const std::string& what)
{
    std::fprintf(stderr, "thermo-rtu-sim: %s: %s\n", what.c_str(), std::strerror(errno));
}

namespace {

// Whether the terminal holds a parity: Linux's pseudo-terminals refuse one
// or clear it.
bool holdsParity(int fd)
{
    termios settings{};
    if (::tcgetattr(fd, &settings) != 0)
        return false;
    settings.c_cflag |= PARENB;
    termios after{};
    return ::tcsetattr(fd, TCSANOW, &settings) == 0 && ::tcgetattr(fd, &after) == 0 && (after.c_cflag & PARENB) != 0;
}

} // namespace

std::optional<Line> openPseudoTerminal(std::int32_t baud, const Framing& framing)
{
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        reportError("openpty");
        return std::nullopt;
    }
    Line line{master, slave, {}, holdsParity(slave)};
    // A parity the port cannot hold is left out; the master's cannot be seen.
    Framing held = framing;
    if (!line.parityVisible)
        held.parity = SimParity::None;
    // Raw at once: an echo would send our answers back to us as requests.
    const char* name = ::ttyname(slave);
    if (name == nullptr || !configureLine(slave, baud, held, false) ||
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK) != 0 ||
        ::fcntl(master, F_SETFD, FD_CLOEXEC) != 0 || ::fcntl(slave, F_SETFD, FD_CLOEXEC) != 0) {
        if (name == nullptr)
            reportError("ttyname");
        ::close(master);
        ::close(slave);
        return std::nullopt;
    }
    line.path = name;
    return line;
}

std::optional<Line> openSerialDevice(const std::string& path, std::int32_t baud, const Framing& framing)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        reportError(path);
        return std::nullopt;
    }
    if (!configureLine(fd, baud, framing, true)) {
        ::close(fd);
        return std::nullopt;
    }
    return Line{fd, -1, path, true};
}

bool applyDriverModes(const Line& line, const DriverModes& modes)
{
    if (modes.rs485) {
        const std::string setting = "RS-485 mode (RTS on send, off after; delays " +
                                    std::to_string(modes.rs485DelayBefore) + " ms before, " +
                                    std::to_string(modes.rs485DelayAfter) + " ms after send)";
        serial_rs485 asked{};
        asked.flags = SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
        asked.delay_rts_before_send = static_cast<__u32>(modes.rs485DelayBefore);
        asked.delay_rts_after_send = static_cast<__u32>(modes.rs485DelayAfter);
        if (::ioctl(line.fd, TIOCSRS485, &asked) != 0) {
            std::fprintf(stderr, "thermo-rtu-sim: %s: the driver refused %s: %s\n", line.path.c_str(), setting.c_str(),
                         std::strerror(errno));
            return false;
        }
        serial_rs485 inEffect{};
        const std::uint32_t wanted = SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
        if (::ioctl(line.fd, TIOCGRS485, &inEffect) != 0 ||
            (inEffect.flags & (wanted | SER_RS485_RTS_AFTER_SEND)) != wanted ||
            inEffect.delay_rts_before_send != asked.delay_rts_before_send ||
            inEffect.delay_rts_after_send != asked.delay_rts_after_send) {
            serial_rs485 off{};
            ::ioctl(line.fd, TIOCSRS485, &off);
            std::fprintf(stderr, "thermo-rtu-sim: %s: the driver did not take %s: it reads back other\n",
                         line.path.c_str(), setting.c_str());
            return false;
        }
    }
    if (modes.lowLatency) {
        serial_struct settings{};
        bool taken = ::ioctl(line.fd, TIOCGSERIAL, &settings) == 0;
        if (taken) {
            settings.flags |= ASYNC_LOW_LATENCY;
            taken = ::ioctl(line.fd, TIOCSSERIAL, &settings) == 0;
        }
        if (!taken)
            std::fprintf(stderr,
                         "thermo-rtu-sim: %s: the driver refused low latency (ASYNC_LOW_LATENCY): %s; going on "
                         "without it\n",
                         line.path.c_str(), std::strerror(errno));
    }
    return true;
}

void closeLine(Line& line)
{
    if (line.fd >= 0)
        ::close(line.fd);
    if (line.heldSlaveFd >= 0)
        ::close(line.heldSlaveFd);
    line = Line{};
}

bool pointLink(const std::string& link, const std::string& target)
{
    struct stat there {};
    if (::lstat(link.c_str(), &there) == 0 && !S_ISLNK(there.st_mode)) {
        std::fprintf(stderr, "thermo-rtu-sim: %s is there and is not a symbolic link\n", link.c_str());
        return false;
    }
    // Made beside it and renamed over it: a program opening the link finds
    // the old port or the new, never a half-made link.
    const std::string fresh = link + ".new";
    ::unlink(fresh.c_str());
    if (::symlink(target.c_str(), fresh.c_str()) != 0) {
        reportError(fresh);
        return false;
    }
    if (::rename(fresh.c_str(), link.c_str()) != 0) {
        reportError(link);
        ::unlink(fresh.c_str());
        return false;
    }
    return true;
}

void removeLink(const std::string& link)
{
    if (::unlink(link.c_str()) != 0 && errno != ENOENT)
        reportError(link);
}

// thermo-rtu-sim: the simulated sensor on a pseudo-terminal or a serial device.

#include "sim/answer_shaper.h"
#include "sim/frame_splitter.h"
#include "sim/sim_device.h"
#include "sim/sim_options.h"
#include "sim/speed_match.h"
#include "sim/terminal_speed.h"
#include "version.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr std::size_t kReadChunk = 4096;
constexpr std::size_t kFloodChunk = 4096;

struct SpeedCode {
    std::int32_t baud;
    speed_t code;
};

constexpr std::array kSpeedCodes{
    SpeedCode{1200, B1200},     SpeedCode{2400, B2400},     SpeedCode{4800, B4800},
    SpeedCode{9600, B9600},     SpeedCode{19200, B19200},   SpeedCode{38400, B38400},
    SpeedCode{57600, B57600},   SpeedCode{115200, B115200}, SpeedCode{230400, B230400},
    SpeedCode{460800, B460800}, SpeedCode{921600, B921600},
};

std::optional<speed_t> speedCode(std::int32_t baud)
{
    const auto found =
        std::find_if(kSpeedCodes.begin(), kSpeedCodes.end(), [&](const SpeedCode& s) { return s.baud == baud; });
    if (found == kSpeedCodes.end())
        return std::nullopt;
    return found->code;
}

void reportError(const std::string& what)
{
    std::fprintf(stderr, "thermo-rtu-sim: %s: %s\n", what.c_str(), std::strerror(errno));
}

// Raw, 8 data bits, no parity, two stop bits. VMIN 1 on a non-blocking
// descriptor: an empty queue reads as EAGAIN, so a read of 0 means that the
// line hung up. A serial device must be given a speed its driver knows; a
// pty has no line speed of its own and records any, so that its port starts
// at the simulator's speed and a master that sets none finds it.
bool configureLine(int fd, std::int32_t baud, bool serialDevice)
{
    termios settings{};
    if (::tcgetattr(fd, &settings) != 0) {
        reportError("tcgetattr");
        return false;
    }
    ::cfmakeraw(&settings);
    settings.c_cflag &= ~static_cast<tcflag_t>(PARENB | CSIZE);
    settings.c_cflag |= CS8 | CSTOPB | CLOCAL | CREAD;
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

struct Line {
    int fd = -1;
    // The pty's far side stays open here, so that the line does not hang up
    // each time the program on it closes the port. Its settings are those
    // of the port the master opened, speed included.
    int heldSlaveFd = -1;
    std::string path;
};

std::optional<Line> openPseudoTerminal(std::int32_t baud)
{
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        reportError("openpty");
        return std::nullopt;
    }
    Line line{master, slave, {}};
    // Raw at once: an echo would send our answers back to us as requests.
    const char* name = ::ttyname(slave);
    if (name == nullptr || !configureLine(slave, baud, false) ||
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

std::optional<Line> openSerialDevice(const std::string& path, std::int32_t baud)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        reportError(path);
        return std::nullopt;
    }
    if (!configureLine(fd, baud, true)) {
        ::close(fd);
        return std::nullopt;
    }
    return Line{fd, -1, path};
}

// Serves the device on the line until a signal comes or the line fails.
class Server {
public:
    Server(const SimOptions& options, const Line& line, int signalFd)
        : m_device(options.device), m_splitter(options.baud), m_shaper(options.faults, options.baud),
          m_floodBytes(options.floodBytes), m_baud(options.baud), m_line(line), m_signalFd(signalFd),
          m_start(SimClock::now())
    {
    }

    // 0 after a signal, 1 when the line failed.
    int run();

private:
    void handleFrames(const std::vector<ReceivedFrame>& frames, SimClock::time_point now);
    bool readLine();
    bool masterAtOurSpeed() const;
    bool writeDue(SimClock::time_point now);
    std::optional<SimClock::time_point> nextDeadline() const;

    SimDevice m_device;
    FrameSplitter m_splitter;
    AnswerShaper m_shaper;
    std::size_t m_floodBytes;
    std::int32_t m_baud;
    Line m_line;
    int m_signalFd;
    SimClock::time_point m_start;

    std::deque<Burst> m_bursts;
    std::vector<std::uint8_t> m_pending; // due, not yet taken by the line
    std::vector<std::uint8_t> m_floodPattern;
    std::size_t m_floodOffset = 0;
    SimClock::time_point m_floodAt;
};

int Server::run()
{
    for (;;) {
        const SimClock::time_point now = SimClock::now();
        handleFrames(m_splitter.silence(now), now);
        if (!writeDue(now))
            return 1;

        timespec timeout{};
        timespec* timeoutPointer = nullptr;
        if (const auto deadline = nextDeadline()) {
            const auto wait = std::max(SimClock::duration::zero(), *deadline - SimClock::now());
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait);
            timeout.tv_sec = seconds.count();
            timeout.tv_nsec = std::chrono::duration_cast<std::chrono::nanoseconds>(wait - seconds).count();
            timeoutPointer = &timeout;
        }
        std::array<pollfd, 2> fds{pollfd{m_line.fd, POLLIN, 0}, pollfd{m_signalFd, POLLIN, 0}};
        if (!m_pending.empty())
            fds[0].events |= POLLOUT;
        if (::ppoll(fds.data(), fds.size(), timeoutPointer, nullptr) < 0) {
            if (errno == EINTR)
                continue;
            reportError("poll");
            return 1;
        }
        if (fds[1].revents != 0)
            return 0;
        if ((fds[0].revents & POLLIN) != 0 && !readLine())
            return 1;
        if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 && (fds[0].revents & POLLIN) == 0) {
            std::fprintf(stderr, "thermo-rtu-sim: the line hung up\n");
            return 1;
        }
    }
}

bool Server::readLine()
{
    std::array<std::uint8_t, kReadChunk> buffer{};
    for (;;) {
        const ssize_t got = ::read(m_line.fd, buffer.data(), buffer.size());
        if (got > 0) {
            if (!masterAtOurSpeed())
                continue;
            const SimClock::time_point now = SimClock::now();
            handleFrames(m_splitter.receive(buffer.data(), static_cast<std::size_t>(got), now), now);
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && errno == EAGAIN)
            return true;
        if (got == 0)
            std::fprintf(stderr, "thermo-rtu-sim: the line hung up\n");
        else
            reportError("read");
        return false;
    }
}

// A pty passes bytes on whatever speed its ends are set to. On a real line
// a master at another speed garbles every character, and the device cannot
// make out a request: so on its own pty the simulator ignores what comes
// while the port's speed is not its own, and a master that scans speeds
// finds it only at the right one. A serial device is set to our speed by
// us; what the other end does is the line's business.
bool Server::masterAtOurSpeed() const
{
    if (m_line.heldSlaveFd < 0)
        return true;
    const std::optional<TerminalSpeeds> speeds = readTerminalSpeeds(m_line.heldSlaveFd);
    return speeds && speedMatches(speeds->input, m_baud) && speedMatches(speeds->output, m_baud);
}

void Server::handleFrames(const std::vector<ReceivedFrame>& frames, SimClock::time_point now)
{
    for (const ReceivedFrame& frame : frames) {
        m_device.updateTemperatures(now - m_start);
        std::vector<std::uint8_t> answer = m_device.handleFrame(frame.bytes);
        if (answer.empty())
            continue;
        std::vector<Burst> bursts = m_shaper.shape(answer, frame, now);
        if (bursts.empty())
            continue;
        if (m_floodBytes != 0 && m_floodPattern.empty()) {
            m_floodPattern = std::move(answer);
            m_floodAt = bursts.back().at;
        }
        m_bursts.insert(m_bursts.end(), std::make_move_iterator(bursts.begin()),
                        std::make_move_iterator(bursts.end()));
    }
}

bool Server::writeDue(SimClock::time_point now)
{
    while (!m_bursts.empty() && m_bursts.front().at <= now) {
        m_pending.insert(m_pending.end(), m_bursts.front().bytes.begin(), m_bursts.front().bytes.end());
        m_bursts.pop_front();
    }
    // The flood follows the answer that started it, in chunks as the line takes them.
    if (m_pending.empty() && m_bursts.empty() && m_floodBytes != 0 && !m_floodPattern.empty() &&
        m_floodAt <= now) {
        const std::size_t chunk = std::min(m_floodBytes, kFloodChunk);
        for (std::size_t i = 0; i < chunk; ++i) {
            m_pending.push_back(m_floodPattern[m_floodOffset]);
            m_floodOffset = (m_floodOffset + 1) % m_floodPattern.size();
        }
        m_floodBytes -= chunk;
    }
    while (!m_pending.empty()) {
        const ssize_t written = ::write(m_line.fd, m_pending.data(), m_pending.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && errno == EAGAIN)
            return true;
        if (written < 0) {
            reportError("write");
            return false;
        }
        m_pending.erase(m_pending.begin(), m_pending.begin() + written);
    }
    return true;
}

std::optional<SimClock::time_point> Server::nextDeadline() const
{
    std::optional<SimClock::time_point> deadline = m_splitter.silenceEndsAt();
    auto consider = [&](SimClock::time_point at) {
        if (!deadline || at < *deadline)
            deadline = at;
    };
    if (!m_bursts.empty())
        consider(m_bursts.front().at);
    else if (m_pending.empty() && m_floodBytes != 0 && !m_floodPattern.empty())
        consider(m_floodAt);
    return deadline;
}

} // namespace

int main(int argc, char** argv)
{
    SimOptions options;
    std::string error;
    if (!parseSimOptions(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
        std::fprintf(stderr, "thermo-rtu-sim: %s\nTry 'thermo-rtu-sim --help'.\n", error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(simUsage().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("thermo-rtu-sim %s\n", kThermoVersion);
        return 0;
    }

    // The signals that end the simulator arrive as readable data on a
    // descriptor, so the one poll that waits for the line also sees them.
    sigset_t endSignals;
    ::sigemptyset(&endSignals);
    ::sigaddset(&endSignals, SIGTERM);
    ::sigaddset(&endSignals, SIGINT);
    ::sigaddset(&endSignals, SIGHUP);
    if (::sigprocmask(SIG_BLOCK, &endSignals, nullptr) != 0) {
        reportError("sigprocmask");
        return 1;
    }
    const int signalFd = ::signalfd(-1, &endSignals, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signalFd < 0) {
        reportError("signalfd");
        return 1;
    }
    // Whoever reads the first line may close its end afterwards.
    ::signal(SIGPIPE, SIG_IGN);
    // The answer's bytes go out when a poll's timeout says they are due. The
    // kernel lets such a timeout run up to 50 us late by default, which adds
    // up over a paced answer; a device on a real line is not that sloppy.
    ::prctl(PR_SET_TIMERSLACK, 1UL);

    const std::optional<Line> line =
        options.devicePath.empty() ? openPseudoTerminal(options.baud) : openSerialDevice(options.devicePath, options.baud);
    if (!line)
        return 1;

    std::printf("%s\n", line->path.c_str());
    std::fflush(stdout);

    const int status = Server(options, *line, signalFd).run();
    ::close(line->fd);
    if (line->heldSlaveFd >= 0)
        ::close(line->heldSlaveFd);
    ::close(signalFd);
    return status;
}

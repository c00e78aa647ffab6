// thermo-rtu-sim: the simulated sensor on a pseudo-terminal or a serial device.

#include "sim/answer_shaper.h"
#include "sim/control_command.h"
#include "sim/control_fifo.h"
#include "sim/frame_splitter.h"
#include "sim/line_tap.h"
#include "sim/sensor_bus.h"
#include "sim/sim_line.h"
#include "sim/sim_options.h"
#include "sim/speed_match.h"
#include "sim/stream_listener.h"
#include "sim/terminal_speed.h"
#include "version.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <deque>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

constexpr std::size_t kReadChunk = 4096;
constexpr std::size_t kFloodChunk = 4096;
// How long before a paced answer's last character is due the simulator stops
// sleeping and watches the clock: more than a sleeping CPU takes to wake.
constexpr auto kLastCharacterWatch = std::chrono::microseconds(250);

// Serves the sensors on the line until a signal comes or the line fails, and
// carries out the control commands. The port can vanish and come back under
// them: while it is gone there is no line to serve.
class Server {
public:
    Server(const SimOptions& options, const Line& line, const Line& tap, int signalFd, ControlFifo& control)
        : m_bus(options.addresses, options.device), m_splitter(options.baud, options.framing),
          m_shaper(options.faults, options.baud, options.framing), m_floodBytes(options.floodBytes),
          m_baud(options.baud), m_framing(options.framing), m_paced(options.faults.pace), m_echo(options.echo),
          m_echoCorruptEvery(options.echoCorruptEvery),
          m_serialDevice(!options.devicePath.empty()), m_linkPath(options.linkPath), m_line(line), m_tap(tap),
          m_signalFd(signalFd), m_control(control), m_start(SimClock::now()),
          m_tapSchedule(options.baud, options.framing, options.tapChunk, m_start),
          m_characterTime(FrameSplitter::characterTime(options.baud, options.framing))
    {
    }
    ~Server();

    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // 0 after a signal, 1 when the line or the control FIFO failed.
    int run();

private:
    void handleFrames(const std::vector<ReceivedFrame>& frames, SimClock::time_point now);
    void echoFrame(const ReceivedFrame& frame, SimClock::time_point now);
    bool readLine();
    bool masterOnOurLine() const;
    bool writeDue(SimClock::time_point now);
    void tapLine(const std::uint8_t* data, std::size_t count, SimClock::time_point startAt);
    void writeTap(SimClock::time_point now);
    std::optional<SimClock::time_point> nextDeadline() const;
    bool readControl();
    // Carries out the command on one line of the control FIFO. Returns the
    // reply: "ok LINE", after restore-port with the port's path, or
    // "error LINE: why".
    std::string carryOut(const std::string& line);
    bool vanishPort(std::string& error);
    bool restorePort(std::string& error);
    // What the master opens: the link when there is one.
    const std::string& portName() const { return m_linkPath.empty() ? m_line.path : m_linkPath; }

    SensorBus m_bus;
    FrameSplitter m_splitter;
    AnswerShaper m_shaper;
    std::size_t m_floodBytes;
    std::int32_t m_baud;
    Framing m_framing;
    bool m_paced;
    bool m_echo;
    std::uint32_t m_echoCorruptEvery;
    std::uint32_t m_echoCount = 0;
    bool m_serialDevice;
    std::string m_linkPath;
    Line m_line;
    Line m_tap; // fd -1: no tap
    int m_signalFd;
    ControlFifo& m_control;
    SimClock::time_point m_start;
    TapSchedule m_tapSchedule;
    SimClock::duration m_characterTime;
    std::uint64_t m_tapDropped = 0;

    std::deque<Burst> m_bursts;
    std::vector<std::uint8_t> m_pending; // due, not yet taken by the line
    std::vector<std::uint8_t> m_floodPattern;
    std::size_t m_floodOffset = 0;
    SimClock::time_point m_floodAt;
};

Server::~Server()
{
    if (m_tapDropped != 0)
        std::fprintf(stderr, "thermo-rtu-sim: %llu bytes were dropped from the tap\n",
                     static_cast<unsigned long long>(m_tapDropped));
    closeLine(m_tap);
    closeLine(m_line);
    if (!m_linkPath.empty())
        removeLink(m_linkPath);
}

int Server::run()
{
    for (;;) {
        const SimClock::time_point now = SimClock::now();
        handleFrames(m_splitter.silence(now), now);
        if (!writeDue(now))
            return 1;
        writeTap(now);

        timespec timeout{};
        timespec* timeoutPointer = nullptr;
        if (const auto deadline = nextDeadline()) {
            auto wait = std::max(SimClock::duration::zero(), *deadline - SimClock::now());
            // A master's wait ends with a paced answer's last character, so
            // that one goes out on time to the microsecond; the characters
            // before it may be a wake-up late, as the master reads them
            // only as they come.
            if (m_paced && m_bursts.size() == 1 && wait < kLastCharacterWatch)
                wait = SimClock::duration::zero();
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait);
            timeout.tv_sec = seconds.count();
            timeout.tv_nsec = std::chrono::duration_cast<std::chrono::nanoseconds>(wait - seconds).count();
            timeoutPointer = &timeout;
        }
        // Negative descriptors (no port just now, no control FIFO) are not polled.
        std::array<pollfd, 3> fds{pollfd{m_line.fd, POLLIN, 0}, pollfd{m_signalFd, POLLIN, 0},
                                  pollfd{m_control.fd(), POLLIN, 0}};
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
        // A command goes before the line: bytes a master sends after its
        // command was taken meet the state that the command set. The line's
        // events are polled again, since the command may have replaced it.
        if (fds[2].revents != 0) {
            if (!readControl())
                return 1;
            continue;
        }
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
            if (!masterOnOurLine())
                continue;
            const SimClock::time_point now = SimClock::now();
            tapLine(buffer.data(), static_cast<std::size_t>(got), now);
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

// A pty passes bytes on whatever speed and framing its ends are set to. On
// a real line a master at another speed or framing garbles the characters,
// and the device cannot make out a request: so on its own pty the simulator
// ignores what comes while the port's speed or framing is not its own, and a
// master that scans speeds and framings finds it only at the right one. A
// serial device is set to our line by us; what the other end does is the
// line's business.
bool Server::masterOnOurLine() const
{
    if (m_line.heldSlaveFd < 0)
        return true;
    const std::optional<TerminalSpeeds> speeds = readTerminalSpeeds(m_line.heldSlaveFd);
    return speeds && speedMatches(speeds->input, m_baud) && speedMatches(speeds->output, m_baud) &&
           framingMatches(speeds->framing, m_framing, m_line.parityVisible);
}

void Server::handleFrames(const std::vector<ReceivedFrame>& frames, SimClock::time_point now)
{
    for (const ReceivedFrame& frame : frames) {
        if (m_echo)
            echoFrame(frame, now);
        std::vector<std::uint8_t> answer = m_bus.handleFrame(frame.bytes, now - m_start);
        if (answer.empty())
            continue;
        std::vector<Burst> bursts = m_shaper.shape(answer, frame, now);
        if (bursts.empty())
            continue;
        if (m_floodBytes != 0 && m_floodPattern.empty()) {
            m_floodPattern = std::move(answer);
            m_floodAt = bursts.back().at;
        }
        m_bursts.insert(m_bursts.end(), std::make_move_iterator(bursts.begin()), std::make_move_iterator(bursts.end()));
    }
}

// The echo goes before the answer: on a real line it comes back while the
// request goes out, each byte as it is through when paced.
void Server::echoFrame(const ReceivedFrame& frame, SimClock::time_point now)
{
    if (frame.bytes.empty())
        return;
    std::vector<std::uint8_t> echo = frame.bytes;
    ++m_echoCount;
    if (m_echoCorruptEvery != 0 && m_echoCount % m_echoCorruptEvery == 0)
        echo[std::min<std::size_t>(2, echo.size() - 1)] ^= 0xFF;
    if (!m_paced) {
        m_bursts.push_back({now, std::move(echo), true});
        return;
    }
    for (std::size_t i = 0; i < echo.size(); ++i)
        m_bursts.push_back(
            {std::max(frame.firstByteAt + m_characterTime * static_cast<std::int64_t>(i + 1), now), {echo[i]}, true});
}

bool Server::writeDue(SimClock::time_point now)
{
    while (!m_bursts.empty() && m_bursts.front().at <= now) {
        const Burst& burst = m_bursts.front();
        // A paced burst is due once its last character is through.
        if (!burst.echoed)
            tapLine(burst.bytes.data(), burst.bytes.size(),
                    m_paced ? burst.at - m_characterTime * static_cast<std::int64_t>(burst.bytes.size()) : burst.at);
        m_pending.insert(m_pending.end(), burst.bytes.begin(), burst.bytes.end());
        m_bursts.pop_front();
    }
    // The flood follows the answer that started it, in chunks as the line takes them.
    if (m_pending.empty() && m_bursts.empty() && m_floodBytes != 0 && !m_floodPattern.empty() && m_floodAt <= now) {
        const std::size_t chunk = std::min(m_floodBytes, kFloodChunk);
        for (std::size_t i = 0; i < chunk; ++i) {
            m_pending.push_back(m_floodPattern[m_floodOffset]);
            m_floodOffset = (m_floodOffset + 1) % m_floodPattern.size();
        }
        tapLine(m_pending.data() + m_pending.size() - chunk, chunk, now);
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

void Server::tapLine(const std::uint8_t* data, std::size_t count, SimClock::time_point startAt)
{
    if (m_tap.fd >= 0)
        m_tapSchedule.carry(data, count, startAt);
}

// The tap must never hold the line up: what its reader has not made room for
// is dropped and counted.
void Server::writeTap(SimClock::time_point now)
{
    const std::vector<std::uint8_t> due = m_tapSchedule.takeDue(now);
    std::size_t done = 0;
    while (done < due.size()) {
        const ssize_t written = ::write(m_tap.fd, due.data() + done, due.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            break;
        done += static_cast<std::size_t>(written);
    }
    if (done == due.size())
        return;
    if (m_tapDropped == 0)
        std::fprintf(stderr, "thermo-rtu-sim: the tap is not read in time; what does not fit is dropped\n");
    m_tapDropped += due.size() - done;
}

std::optional<SimClock::time_point> Server::nextDeadline() const
{
    std::optional<SimClock::time_point> deadline = m_splitter.silenceEndsAt();
    auto consider = [&](SimClock::time_point at) {
        if (!deadline || at < *deadline)
            deadline = at;
    };
    if (const auto tapAt = m_tapSchedule.nextAt())
        consider(*tapAt);
    if (!m_bursts.empty())
        consider(m_bursts.front().at);
    else if (m_pending.empty() && m_floodBytes != 0 && !m_floodPattern.empty())
        consider(m_floodAt);
    return deadline;
}

bool Server::readControl()
{
    std::vector<std::string> lines;
    if (!m_control.takeLines(lines))
        return false;
    for (const std::string& line : lines) {
        std::printf("%s\n", carryOut(line).c_str());
        std::fflush(stdout);
    }
    return true;
}

std::string Server::carryOut(const std::string& line)
{
    std::string error;
    const auto refused = [&] { return "error " + line + ": " + error; };
    const std::optional<ControlCommand> command = parseControlCommand(line, error);
    if (!command)
        return refused();
    if (const auto* sensors = std::get_if<SensorCommand>(&*command))
        return m_bus.setState(sensors->addresses, sensors->state, error) ? "ok " + line : refused();
    if (std::get<PortCommand>(*command) == PortCommand::Vanish)
        return vanishPort(error) ? "ok " + line : refused();
    return restorePort(error) ? "ok " + line + " " + portName() : refused();
}

// Like an unplugged USB adapter: the port hangs up under the master, its path
// and the link go, and whatever was under way on the line is lost.
bool Server::vanishPort(std::string& error)
{
    if (m_serialDevice) {
        error = "only the simulator's own pseudo-terminal can vanish";
        return false;
    }
    if (m_line.fd < 0) {
        error = "the port is gone already";
        return false;
    }
    closeLine(m_line);
    if (!m_linkPath.empty())
        removeLink(m_linkPath);
    m_splitter = FrameSplitter(m_baud, m_framing);
    m_bursts.clear();
    m_pending.clear();
    m_floodBytes = 0;
    return true;
}

// Plugged in again: a new pseudo-terminal behind the link.
bool Server::restorePort(std::string& error)
{
    if (m_line.fd >= 0) {
        error = "the port is there";
        return false;
    }
    std::optional<Line> line = openPseudoTerminal(m_baud, m_framing);
    if (!line) {
        error = "no new pseudo-terminal (standard error says why)";
        return false;
    }
    if (!m_linkPath.empty() && !pointLink(m_linkPath, line->path)) {
        closeLine(*line);
        error = "the link cannot be made (standard error says why)";
        return false;
    }
    m_line = *line;
    return true;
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

    ControlFifo control;
    if (!options.controlPath.empty() && !control.open(options.controlPath))
        return 1;
    std::optional<Line> line = options.devicePath.empty()
                                   ? openPseudoTerminal(options.baud, options.framing)
                                   : openSerialDevice(options.devicePath, options.baud, options.framing);
    if (!line)
        return 1;
    if (!applyDriverModes(*line, options.driverModes)) {
        closeLine(*line);
        return 1;
    }
    if (!options.linkPath.empty() && !pointLink(options.linkPath, line->path)) {
        closeLine(*line);
        return 1;
    }

    Line tap;
    if (options.tap) {
        std::optional<Line> opened = openPseudoTerminal(options.baud, options.framing);
        if (!opened) {
            closeLine(*line);
            if (!options.linkPath.empty())
                removeLink(options.linkPath);
            return 1;
        }
        tap = *opened;
    }

    Server server(options, *line, tap, signalFd, control);
    std::string listening;
    if (options.listen &&
        !startStreamListener(*options.listen, line->path, options.baud, options.framing, listening, error)) {
        std::fprintf(stderr, "thermo-rtu-sim: %s\n", error.c_str());
        return 2;
    }
    std::printf("%s\n", options.linkPath.empty() ? line->path.c_str() : options.linkPath.c_str());
    if (options.tap)
        std::printf("%s\n", tap.path.c_str());
    if (options.listen)
        std::printf("listening %s\n", listening.c_str());
    std::fflush(stdout);

    const int status = server.run();
    ::close(signalFd);
    return status;
}

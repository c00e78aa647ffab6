// The only place that talks to the operating system about serial ports.
#include "serial/port_system.h"

#include "serial/open_failure.h"
#include "serial/posix_calls.h"
#include "serial/posix_line.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string_view>
#include <system_error>

namespace {

class PosixPort;

// A wake-up object. The monitor's own is an eventfd that the port writes to
// whenever the input watch is switched; its count stays until the wait drains
// it, so a change made just before the monitor enters poll is not lost. One
// over a caller's descriptor (no port) is only polled: the caller reads it.
class PosixWaiter final : public InputWaiter {
public:
    PosixWaiter(PosixPort* port, int fd) : m_port(port), m_fd(fd) {}
    ~PosixWaiter() override;

    PosixWaiter(const PosixWaiter&) = delete;
    PosixWaiter& operator=(const PosixWaiter&) = delete;

    int fd() const { return m_fd; }
    bool ownsDescriptor() const { return m_port != nullptr; }

private:
    PosixPort* m_port;
    int m_fd;
};

class PosixPort final : public Port {
public:
    explicit PosixPort(int fd) : m_fd(fd) {}

    ~PosixPort() override
    {
        // The exclusive flag belongs to the terminal, not to this descriptor:
        // left set, it would refuse the next opener while anybody else still
        // holds the terminal open. The lock goes with the descriptor.
        if (m_exclusive)
            retryOnInterrupt([&] { return ::ioctl(m_fd, TIOCNXCL); });
        ::close(m_fd);
    }

    PosixPort(const PosixPort&) = delete;
    PosixPort& operator=(const PosixPort&) = delete;

    // Root passes TIOCEXCL, so the flock is what keeps a second opener out,
    // in this process or another. Returns 0, or the errno of the refusal.
    int takeExclusive()
    {
        // The lock first: a loser must not clear the holder's exclusive flag.
        if (retryOnInterrupt([&] { return ::flock(m_fd, LOCK_EX | LOCK_NB); }) == -1)
            return errno;
        if (retryOnInterrupt([&] { return ::ioctl(m_fd, TIOCEXCL); }) == -1)
            return errno;
        m_exclusive = true;
        return 0;
    }

    bool configureLine(const LineSettings& line) override
    {
        if (!applyRawLine(m_fd, line))
            return false;
        m_timing = line;
        return true;
    }

    std::optional<LineSettings> lineTiming() const override { return m_timing; }

    LineSettings lineInEffect() override { return readLine(m_fd); }

    bool watchInput(bool on) override
    {
        m_watching.store(on);
        std::lock_guard lock(m_waiterMutex);
        if (m_waiterFd != -1) {
            const std::uint64_t one = 1;
            retryOnInterrupt([&] { return ::write(m_waiterFd, &one, sizeof one); });
        }
        return true;
    }

    int setRs485(const std::optional<Rs485Mode>& mode) override
    {
        serial_rs485 settings{};
        if (mode) {
            settings.flags = SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
            settings.delay_rts_before_send = static_cast<__u32>(mode->delayBeforeSend.count());
            settings.delay_rts_after_send = static_cast<__u32>(mode->delayAfterSend.count());
        }
        return retryOnInterrupt([&] { return ::ioctl(m_fd, TIOCSRS485, &settings); }) == 0 ? 0 : errno;
    }

    std::optional<Rs485Mode> rs485InEffect() override
    {
        serial_rs485 settings{};
        if (retryOnInterrupt([&] { return ::ioctl(m_fd, TIOCGRS485, &settings); }) != 0)
            return std::nullopt;
        const std::uint32_t wanted = SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
        if ((settings.flags & (wanted | SER_RS485_RTS_AFTER_SEND)) != wanted)
            return std::nullopt;
        return Rs485Mode{std::chrono::milliseconds(settings.delay_rts_before_send),
                         std::chrono::milliseconds(settings.delay_rts_after_send)};
    }

    int setLowLatency() override
    {
        serial_struct settings{};
        if (retryOnInterrupt([&] { return ::ioctl(m_fd, TIOCGSERIAL, &settings); }) != 0)
            return errno;
        settings.flags |= ASYNC_LOW_LATENCY;
        return retryOnInterrupt([&] { return ::ioctl(m_fd, TIOCSSERIAL, &settings); }) == 0 ? 0 : errno;
    }

    bool raiseDtr() override
    {
        const int bits = TIOCM_DTR;
        return retryOnInterrupt([&] { return ::ioctl(m_fd, TIOCMBIS, &bits); }) == 0;
    }

    std::unique_ptr<InputWaiter> createWaiter() override
    {
        const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (fd == -1)
            return nullptr;
        std::lock_guard lock(m_waiterMutex);
        m_waiterFd = fd;
        return std::make_unique<PosixWaiter>(this, fd);
    }

    std::unique_ptr<InputWaiter> createWaiterOn(int descriptor) override
    {
        if (descriptor < 0)
            return nullptr;
        return std::make_unique<PosixWaiter>(nullptr, descriptor);
    }

    void forgetWaiter(int fd)
    {
        std::lock_guard lock(m_waiterMutex);
        if (m_waiterFd == fd)
            m_waiterFd = -1;
    }

    InputWait waitForInput(InputWaiter& waiter) override { return wait(static_cast<PosixWaiter&>(waiter), nullptr); }

    InputWait waitForInput(InputWaiter& waiter, std::chrono::microseconds limit) override
    {
        limit = std::max(limit, std::chrono::microseconds::zero());
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit);
        const timespec span{static_cast<time_t>(seconds.count()),
                            static_cast<long>(std::chrono::nanoseconds(limit - seconds).count())};
        return wait(static_cast<PosixWaiter&>(waiter), &span);
    }

    bool queuedBytes(std::uint32_t& count) override
    {
        int queued = 0;
        if (retryOnInterrupt([&] { return ::ioctl(m_fd, FIONREAD, &queued); }) == -1)
            return false;
        count = static_cast<std::uint32_t>(queued);
        return true;
    }

    bool read(std::uint8_t* buffer, std::uint32_t max, std::uint32_t& got) override
    {
        got = 0;
        const ssize_t result = retryOnInterrupt([&] { return ::read(m_fd, buffer, max); });
        if (result == -1)
            return errno == EAGAIN || errno == EWOULDBLOCK;
        got = static_cast<std::uint32_t>(result);
        return true;
    }

    bool write(const std::uint8_t* data, std::uint32_t count, std::chrono::milliseconds limit) override
    {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point deadline = Clock::now() + limit;
        std::uint32_t done = 0;
        while (done < count) {
            const ssize_t result = retryOnInterrupt([&] { return ::write(m_fd, data + done, count - done); });
            if (result > 0) {
                done += static_cast<std::uint32_t>(result);
                continue;
            }
            if (result == -1 && errno != EAGAIN && errno != EWOULDBLOCK)
                return false;
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd out{m_fd, POLLOUT, 0};
            const int ready = left.count() > 0 ? retryOnInterrupt([&] {
                return ::poll(&out, 1, static_cast<int>(left.count()));
            }) : 0;
            if (ready == -1)
                return false;
            if (ready == 0) {
                // Left queued, the rest would go out whenever the line moves
                // again, and closing the port would wait for it to drain.
                retryOnInterrupt([&] { return ::tcflush(m_fd, TCOFLUSH); });
                return false;
            }
            if ((out.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
                return false;
        }
        return true;
    }

    void discard(Queues queues) override
    {
        const int which = queues == Queues::Both ? TCIOFLUSH : queues == Queues::Input ? TCIFLUSH : TCOFLUSH;
        retryOnInterrupt([&] { return ::tcflush(m_fd, which); });
    }

private:
    // Without a limit (null) the wait is endless.
    InputWait wait(PosixWaiter& waiter, const timespec* limit)
    {
        if (!m_watching.load())
            return InputWait::Failed;
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {waiter.fd(), POLLIN, 0}};
        const int ready = retryOnInterrupt([&] { return ::ppoll(fds, 2, limit, nullptr); });
        if (ready == -1)
            return InputWait::Failed;
        if (ready == 0)
            return InputWait::TimedOut;
        if ((fds[1].revents & POLLIN) != 0) {
            if (waiter.ownsDescriptor()) {
                std::uint64_t count = 0;
                retryOnInterrupt([&] { return ::read(waiter.fd(), &count, sizeof count); });
            }
            return InputWait::Woken;
        }
        // After a hang-up poll reports the line readable as well, and keeps
        // doing so: taking that for received characters would spin.
        if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
            return InputWait::Failed;
        if ((fds[0].revents & POLLIN) == 0)
            return InputWait::Failed;
        return InputWait::Queued;
    }

    const int m_fd;
    bool m_exclusive = false;
    std::optional<LineSettings> m_timing;
    std::atomic<bool> m_watching{false};
    std::mutex m_waiterMutex;
    int m_waiterFd = -1;
};

PosixWaiter::~PosixWaiter()
{
    if (m_port == nullptr)
        return;
    m_port->forgetWaiter(m_fd);
    ::close(m_fd);
}

// A character device of the tty subsystem, as sysfs files it; pseudo-
// terminals' slaves have no entry there, and their driver's name in
// /proc/devices says instead.
bool isTerminalDevice(const struct stat& node)
{
    if (!S_ISCHR(node.st_mode))
        return false;
    const unsigned deviceMajor = major(node.st_rdev);
    const std::string entry =
        "/sys/dev/char/" + std::to_string(deviceMajor) + ':' + std::to_string(minor(node.st_rdev)) + "/subsystem";
    std::array<char, PATH_MAX> subsystem{};
    const ssize_t length = ::readlink(entry.c_str(), subsystem.data(), subsystem.size() - 1);
    if (length > 0) {
        const std::string_view target(subsystem.data(), static_cast<std::size_t>(length));
        return target.substr(target.rfind('/') + 1) == "tty";
    }
    // "Character devices:", then "136 pts" and the like, a major a line.
    std::ifstream devices("/proc/devices");
    for (std::string line; std::getline(devices, line);) {
        if (line == "Block devices:")
            break;
        std::istringstream fields(line);
        unsigned number = 0;
        std::string driver;
        if (!(fields >> number >> driver) || number != deviceMajor)
            continue;
        if (driver == "pts" || driver.rfind("tty", 0) == 0 || driver.rfind("/dev/tty", 0) == 0 ||
            driver == "/dev/console" || driver == "/dev/ptmx" || driver == "/dev/vc/0")
            return true;
    }
    return false;
}

class PosixPortSystem final : public PortSystem {
public:
    std::unique_ptr<Port> openPort(const std::string& name, OpenFailure& failure) override
    {
        return open(name, O_RDWR, failure);
    }

    std::unique_ptr<Port> openPortForReading(const std::string& name, OpenFailure& failure) override
    {
        return open(name, O_RDONLY, failure);
    }

    std::unique_ptr<ManualResetEvent> createEvent(bool signalled) override
    {
        return std::make_unique<ManualResetEvent>(signalled);
    }

    bool startThread(std::function<void()> body, std::thread& thread) override
    {
        try {
            thread = std::thread(std::move(body));
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }

private:
    // `access`: O_RDWR or O_RDONLY.
    static std::unique_ptr<Port> open(const std::string& name, int access, OpenFailure& failure)
    {
        if (name.empty()) {
            failure = openFailureFor(name, ENOENT);
            return nullptr;
        }
        const std::string path = portPath(name);
        // Looked at before it is opened for reading and writing: opening
        // some devices does something (a watchdog starts counting down).
        const int node = retryOnInterrupt([&] { return ::open(path.c_str(), O_PATH | O_CLOEXEC); });
        if (node == -1) {
            failure = openFailureFor(path, errno);
            return nullptr;
        }
        struct stat status{};
        if (::fstat(node, &status) != 0 || !isTerminalDevice(status)) {
            ::close(node);
            failure = openFailureFor(path, ENOTTY);
            return nullptr;
        }
        // Through the node looked at, so that what opens is what was checked
        // even if the path has been pointed elsewhere meanwhile.
        const std::string checked = "/proc/self/fd/" + std::to_string(node);
        const int fd = retryOnInterrupt(
            [&] { return ::open(checked.c_str(), access | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); });
        const int refusal = errno;
        // Before any search for a holder, which would find this descriptor.
        ::close(node);
        if (fd == -1) {
            failure = openFailureFor(path, refusal);
            return nullptr;
        }
        auto port = std::make_unique<PosixPort>(fd);
        if (const int refused = port->takeExclusive()) {
            // Closed first, or the search for the holder would find this process.
            port.reset();
            failure = openFailureFor(path, refused);
            return nullptr;
        }
        return port;
    }
};

} // namespace

PortSystem& posixPortSystem()
{
    static PosixPortSystem system;
    return system;
}

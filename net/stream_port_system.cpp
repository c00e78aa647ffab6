#include "net/stream_port_system.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <thread>

#include "net/stream_address.h"
#include "net/tcp_stream.h"
#include "serial/posix_calls.h"

namespace {

// A TCP stream as the serial link drives a port. The monitor's wake-up is
// an eventfd that switching the watch off makes readable (the stream's
// waiter ends Woken while it is), and switching it on drains again.
class StreamPort final : public Port {
public:
    StreamPort(std::unique_ptr<TcpStream> stream, int wakeFd) : m_stream(std::move(stream)), m_wakeFd(wakeFd) {}
    ~StreamPort() override { ::close(m_wakeFd); }

    StreamPort(const StreamPort&) = delete;
    StreamPort& operator=(const StreamPort&) = delete;

    bool configureLine(const LineSettings& line) override
    {
        m_line = line;
        return true;
    }
    LineSettings lineInEffect() override { return m_line; }

    bool watchInput(bool on) override
    {
        std::uint64_t count = 0;
        if (on)
            static_cast<void>(retryOnInterrupt([&] { return ::read(m_wakeFd, &count, sizeof count); }));
        m_watching.store(on);
        if (!on) {
            const std::uint64_t one = 1;
            static_cast<void>(retryOnInterrupt([&] { return ::write(m_wakeFd, &one, sizeof one); }));
        }
        return true;
    }

    bool raiseDtr() override { return true; }
    std::unique_ptr<InputWaiter> createWaiter() override { return m_stream->createWaiterOn(m_wakeFd); }
    std::unique_ptr<InputWaiter> createWaiterOn(int descriptor) override
    {
        return m_stream->createWaiterOn(descriptor);
    }

    std::optional<LineSettings> lineTiming() const override { return m_stream->lineTiming(); }
    InputWait waitForInput(InputWaiter& waiter) override
    {
        return m_watching.load() ? m_stream->waitForInput(waiter) : InputWait::Failed;
    }
    InputWait waitForInput(InputWaiter& waiter, std::chrono::microseconds limit) override
    {
        return m_watching.load() ? m_stream->waitForInput(waiter, limit) : InputWait::Failed;
    }
    bool queuedBytes(std::uint32_t& count) override { return m_stream->queuedBytes(count); }
    bool read(std::uint8_t* buffer, std::uint32_t max, std::uint32_t& got) override
    {
        return m_stream->read(buffer, max, got);
    }
    bool write(const std::uint8_t* data, std::uint32_t count, std::chrono::milliseconds limit) override
    {
        return m_stream->write(data, count, limit);
    }
    void discard(Queues queues) override { m_stream->discard(queues); }

private:
    std::unique_ptr<TcpStream> m_stream;
    const int m_wakeFd;
    std::atomic<bool> m_watching{false};
    LineSettings m_line;
};

OpenFailure streamFailure(const std::string& name, OpenFailure::Cause cause, const std::string& detail)
{
    OpenFailure failure;
    failure.cause = cause;
    failure.path = name;
    // The stream's own words put the name first; the failure names it apart.
    const std::string prefix = name + ": ";
    failure.detail = detail.starts_with(prefix) ? detail.substr(prefix.size()) : detail;
    return failure;
}

// Connects to `name`, giving up when `stopDescriptor` (if not -1) becomes
// readable; null with `failure` saying why.
std::unique_ptr<Port> openStream(const StreamPortName& name, int stopDescriptor, std::chrono::milliseconds limit,
                                 OpenFailure& failure)
{
    const std::string text = streamPortNameText(name);
    std::string refusal;
    std::unique_ptr<TcpStream> connected = TcpStream::connect(name, stopDescriptor, limit, refusal);
    if (!connected) {
        failure = streamFailure(text, OpenFailure::Cause::NotConnected, refusal);
        return nullptr;
    }
    const int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd == -1) {
        failure = streamFailure(text, OpenFailure::Cause::Other, {});
        failure.error = errno;
        return nullptr;
    }
    return std::make_unique<StreamPort>(std::move(connected), wakeFd);
}

// What a connection's thread and its opening share. The thread holds it to
// its end, so an abandoned lookup or connect finds it still there; the lock
// orders the result and the call of `done` against the abandoning.
struct OpeningShared {
    ~OpeningShared()
    {
        if (stopFd >= 0)
            ::close(stopFd);
    }

    std::mutex mutex;
    bool abandoned = false;
    std::function<void()> done;
    std::unique_ptr<Port> port;
    OpenFailure failure;
    // Made readable by the abandoning: a connect under way gives up at once.
    // A name lookup cannot be stopped; its thread ends when it does.
    int stopFd = -1;
};

void endOpening(OpeningShared& shared, std::unique_ptr<Port> port, const OpenFailure& failure)
{
    std::lock_guard lock(shared.mutex);
    // Abandoned: the port goes with the last holder of the state.
    shared.port = std::move(port);
    shared.failure = failure;
    if (!shared.abandoned)
        shared.done();
}

class StreamOpening final : public PortOpening {
public:
    explicit StreamOpening(std::shared_ptr<OpeningShared> shared) : m_shared(std::move(shared)) {}
    ~StreamOpening() override
    {
        {
            std::lock_guard lock(m_shared->mutex);
            m_shared->abandoned = true;
            // The caller's callback goes now, on the caller's thread.
            m_shared->done = nullptr;
        }
        const std::uint64_t one = 1;
        if (m_shared->stopFd >= 0)
            static_cast<void>(retryOnInterrupt([&] { return ::write(m_shared->stopFd, &one, sizeof one); }));
    }

    StreamOpening(const StreamOpening&) = delete;
    StreamOpening& operator=(const StreamOpening&) = delete;

    std::unique_ptr<Port> take(OpenFailure& failure) override
    {
        std::lock_guard lock(m_shared->mutex);
        failure = m_shared->failure;
        return std::move(m_shared->port);
    }

private:
    std::shared_ptr<OpeningShared> m_shared;
};

} // namespace

std::unique_ptr<Port> StreamPortSystem::openPort(const std::string& name, OpenFailure& failure)
{
    std::optional<StreamPortName> stream;
    try {
        stream = parseStreamPortName(name);
    } catch (const StreamAddressError& error) {
        failure = streamFailure(name, OpenFailure::Cause::BadStreamName, error.what());
        return nullptr;
    }
    if (!stream)
        return m_serial.openPort(name, failure);
    return openStream(*stream, -1, m_connectLimit, failure);
}

std::unique_ptr<PortOpening> StreamPortSystem::startOpening(const std::string& name, std::function<void()> done)
{
    std::optional<StreamPortName> stream;
    try {
        stream = parseStreamPortName(name);
    } catch (const StreamAddressError&) {
        return nullptr;
    }
    if (!stream)
        return nullptr;
    auto shared = std::make_shared<OpeningShared>();
    shared->done = std::move(done);
    auto opening = std::make_unique<StreamOpening>(shared);
    const std::string text = streamPortNameText(*stream);
    shared->stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (shared->stopFd == -1) {
        OpenFailure failure = streamFailure(text, OpenFailure::Cause::Other, {});
        failure.error = errno;
        endOpening(*shared, nullptr, failure);
        return opening;
    }
    std::thread thread;
    errno = 0;
    if (!m_serial.startThread(
            [shared, stream = *stream, limit = m_connectLimit] {
                OpenFailure failure;
                std::unique_ptr<Port> port = openStream(stream, shared->stopFd, limit, failure);
                endOpening(*shared, std::move(port), failure);
            },
            thread)) {
        OpenFailure failure = streamFailure(text, OpenFailure::Cause::Other, {});
        failure.error = errno;
        endOpening(*shared, nullptr, failure);
        return opening;
    }
    // Nobody waits for it: abandoned, it ends on its own, holding the state
    // it needs.
    thread.detach();
    return opening;
}

#include "serial/serial_link.h"

#include "modbus/line_rules.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <thread>

namespace {

// A wait that fails at once goes on failing (the port has gone away): the
// monitor rests this long between such waits instead of spinning a core.
constexpr std::chrono::milliseconds kFailedWaitPause{30};

} // namespace

SerialLink::SerialLink(PortSystem& system, LinkEvents& events) : m_system(system), m_events(events) {}

SerialLink::~SerialLink()
{
    stopMonitor();
}

void SerialLink::open(const std::string& portName, const LineSettings& line, const std::optional<Rs485Mode>& rs485)
{
    if (!createNotifyAck())
        return;
    OpenFailure failure;
    m_state.port = m_system.openPort(portName, failure);
    setUpOpened(failure, portName, line, rs485);
}

void SerialLink::open(std::unique_ptr<Port> port, const OpenFailure& failure, const std::string& portName,
                      const LineSettings& line, const std::optional<Rs485Mode>& rs485)
{
    if (!createNotifyAck())
        return;
    m_state.port = std::move(port);
    setUpOpened(failure, portName, line, rs485);
}

bool SerialLink::createNotifyAck()
{
    errno = 0;
    m_state.notifyAck = m_system.createEvent(true);
    if (!m_state.notifyAck) {
        m_events.failed(LinkFailure::EventNotMade, errno);
        return false;
    }
    return true;
}

void SerialLink::setUpOpened(const OpenFailure& failure, const std::string& portName, const LineSettings& line,
                             const std::optional<Rs485Mode>& rs485)
{
    if (!m_state.port) {
        m_state.notifyAck.reset();
        m_events.openFailed(failure);
        m_events.failed(LinkFailure::PortNotOpened, failure.error);
        return;
    }
    const bool configured = m_state.port->configureLine(line);
    const LineSettings readBack = configured ? m_state.port->lineInEffect() : LineSettings{0};
    m_state.open = configured && lineTaken(line, readBack);
    errno = 0;
    if (!m_state.port->watchInput(true)) {
        const int error = errno;
        // Everything goes at once, so the state is plainly Closed.
        m_state.port.reset();
        m_state.notifyAck.reset();
        m_state.open = false;
        m_events.failed(LinkFailure::WatchNotSwitched, error);
        return;
    }
    if (!m_state.open) {
        m_state.port.reset();
        m_state.notifyAck.reset();
        m_events.openFailed(lineRefusal(portPath(portName), line, configured ? std::optional(readBack) : std::nullopt));
        return;
    }
    if (rs485) {
        OpenFailure refusal;
        if (!setRs485Mode(*m_state.port, portPath(portName), *rs485, refusal)) {
            m_state.port.reset();
            m_state.notifyAck.reset();
            m_state.open = false;
            m_events.openFailed(refusal);
            m_events.failed(LinkFailure::PortNotOpened, refusal.error);
            return;
        }
    }

    m_events.opened();
    m_line = line;
    m_silence.forget();
    const std::uint64_t opening = ++m_opening;
    // Set before the thread runs, so that a stop that comes first is not lost.
    m_state.monitorRunning = true;
    Port& port = *m_state.port;
    ManualResetEvent& notifyAck = *m_state.notifyAck;
    errno = 0;
    if (!m_system.startThread([this, &port, &notifyAck, opening] { receiveMonitor(port, notifyAck, opening); },
                              m_monitor)) {
        const int error = errno;
        m_state.monitorRunning = false;
        m_events.failed(LinkFailure::MonitorNotStarted, error);
    }
    // The box above may have let the operator close the port. Ports without
    // modem lines (pseudo-terminals) refuse DTR; that does not matter.
    if (m_state.port)
        m_state.port->raiseDtr();
}

void SerialLink::close()
{
    if (!m_state.open)
        return;
    stopMonitor();
    m_state.notifyAck.reset();
    if (m_state.port) {
        m_state.port->discard(Queues::Both);
        m_state.port.reset();
    }
    m_events.closed();
    m_state.open = false;
}

void SerialLink::receiveMonitor(Port& port, ManualResetEvent& notifyAck, std::uint64_t opening)
{
    errno = 0;
    const std::unique_ptr<InputWaiter> waiter = port.createWaiter();
    if (!waiter) {
        m_events.failed(LinkFailure::WaiterNotMade, errno);
        return;
    }
    for (;;) {
        // The wait for characters reports bytes for as long as they stay
        // queued, so the previous notification must have been answered (its
        // bytes read) first; else it would report them again and the next
        // notification would find nothing. Bytes that came after that read
        // are still queued and reported by the wait at once.
        notifyAck.wait();
        if (!m_state.monitorRunning)
            return;
        const InputWait wait = port.waitForInput(*waiter);
        if (wait == InputWait::Failed) {
            pauseAfterFailedWait();
            continue;
        }
        if (wait == InputWait::Woken)
            continue;
        bool posted = false;
        {
            std::lock_guard lock(m_stopMutex);
            // A stop that came during the wait posts nothing.
            if (!m_state.monitorRunning)
                return;
            notifyAck.reset();
            posted = m_events.postCharactersReceived(opening);
        }
        if (!posted) {
            m_events.failed(LinkFailure::NotificationNotQueued, 0);
            notifyAck.set();
            return;
        }
    }
}

void SerialLink::pauseAfterFailedWait()
{
    std::unique_lock lock(m_stopMutex);
    m_stopWake.wait_for(lock, kFailedWaitPause, [this] { return !m_state.monitorRunning; });
}

void SerialLink::stopMonitor()
{
    {
        std::lock_guard lock(m_stopMutex);
        m_state.monitorRunning = false;
    }
    m_stopWake.notify_all();
    if (m_state.port)
        m_state.port->watchInput(false);
    if (m_state.notifyAck)
        m_state.notifyAck->set();
    // Closing a descriptor does not wake a poll on it in another thread, and
    // its number may be handed out again at once: join before releasing.
    if (m_monitor.joinable())
        m_monitor.join();
}

void SerialLink::shutDownAfterFailure()
{
    stopMonitor();
    m_state.notifyAck.reset();
    m_state.port.reset();
}

void SerialLink::readOut(std::uint64_t opening)
{
    // Posted for an earlier opening of the port.
    if (opening != m_opening)
        return;
    if (!m_state.port) {
        // Broken: a failure released the port while this notification was
        // queued. After the operator's close there is nothing to say.
        if (m_state.open)
            m_events.failed(LinkFailure::BrokenWhileQueued, 0);
        return;
    }
    std::uint32_t queued = 0;
    errno = 0;
    if (!m_state.port->queuedBytes(queued)) {
        m_events.failed(LinkFailure::QueueStatusFailed, errno);
        // The box may run a nested event loop in which the port is closed,
        // or closed and opened again.
        if (opening != m_opening)
            return;
        if (m_state.port)
            m_state.port->discard(Queues::Input);
        if (m_state.notifyAck)
            m_state.notifyAck->set();
        return;
    }

    std::array<std::uint8_t, kReadOutBufferSize> buffer;
    std::uint32_t left = queued;
    while (left > 0) {
        const std::uint32_t asked = std::min(left, kReadOutBufferSize);
        std::uint32_t got = 0;
        errno = 0;
        if (!m_state.port->read(buffer.data(), asked, got)) {
            m_events.failed(LinkFailure::ReadFailed, errno);
            if (opening == m_opening)
                shutDownAfterFailure();
            return;
        }
        if (got > 0) {
            m_silence.heard(std::chrono::steady_clock::now());
            m_events.receivedBytes(buffer.data(), got);
            // Byte handling that ever showed a box would run a nested loop,
            // in which the port may be closed, or closed and opened again.
            if (opening != m_opening || !m_state.port)
                return;
        }
        if (got < asked)
            break;
        left -= got;
    }
    if (m_state.notifyAck)
        m_state.notifyAck->set();
}

SentFrame SerialLink::send(std::span<const std::uint8_t> frame)
{
    const auto length = static_cast<std::uint32_t>(frame.size());
    m_events.sending(length);

    int error = 0;
    if (m_state.port) {
        // A device takes a frame that follows the last one too closely for
        // part of it. At most 3.5 characters, and only right after traffic.
        // Bytes still queued came before the request: no answer to it. They
        // were on the line too, so the silence counts from when they were
        // found.
        const std::optional<LineSettings> timing = m_state.port->lineTiming();
        SentFrame sent;
        bool counted = m_state.port->queuedBytes(sent.bytesBefore);
        if (counted)
            m_silence.foundQueued(sent.bytesBefore, std::chrono::steady_clock::now());
        const auto quietFrom = m_silence.quietFrom(timing);
        if (quietFrom && std::chrono::steady_clock::now() < *quietFrom) {
            std::this_thread::sleep_until(*quietFrom);
            // More may have come meanwhile.
            counted = m_state.port->queuedBytes(sent.bytesBefore);
        }
        if (!counted)
            sent.bytesBefore = 0;
        sent.writtenAt = std::chrono::steady_clock::now();
        errno = 0;
        if (m_state.port->write(frame.data(), length, writeLimit(length, m_line))) {
            m_silence.sent(sent.writtenAt, length, timing);
            sent.written = true;
            return sent;
        }
        error = errno;
    }
    const std::uint64_t opening = m_opening;
    m_events.failed(LinkFailure::WriteFailed, error);
    // Not if the box's nested loop let the operator close and reopen.
    if (opening == m_opening)
        shutDownAfterFailure();
    return {};
}

#include "serial/serial_link.h"

#include "modbus/crc16.h"
#include "modbus/hex_digits.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <stdexcept>

namespace {

// A wait that fails at once goes on failing (the port has gone away): the
// monitor rests this long between such waits instead of spinning a core.
constexpr std::chrono::milliseconds kFailedWaitPause{30};

bool isHexDigit(char c)
{
    return HexDigitValue(c) >= 0;
}

} // namespace

SerialLink::SerialLink(PortSystem& system, LinkEvents& events) : m_system(system), m_events(events) {}

SerialLink::~SerialLink()
{
    stopMonitor();
}

void SerialLink::open(const std::string& portName, std::int32_t baud)
{
    m_state.NotifyAckEvent = m_system.createEvent(true);
    if (!m_state.NotifyAckEvent) {
        m_events.notice("CreateEvent Error!");
        return;
    }
    m_state.PortHandle = m_system.openPort(portName);
    if (!m_state.PortHandle) {
        m_state.NotifyAckEvent.reset();
        m_events.notice("串口打开失败!");
        return;
    }
    m_state.PortOpen = m_state.PortHandle->configureLine(baud);
    if (!m_state.PortHandle->setEventMask(kEvRxChar)) {
        // Everything goes at once, so the state is plainly Closed.
        m_state.PortHandle.reset();
        m_state.NotifyAckEvent.reset();
        m_state.PortOpen = false;
        m_events.notice("SetCommMask Error !");
        return;
    }
    if (!m_state.PortOpen) {
        m_state.PortHandle.reset();
        m_state.NotifyAckEvent.reset();
        return;
    }

    m_events.setOpenButtonEnabled(false);
    const std::uint64_t opening = ++m_opening;
    // Set before the thread runs, so that a stop that comes first is not lost.
    m_state.MonitorRunning = true;
    Port& port = *m_state.PortHandle;
    ManualResetEvent& notifyAck = *m_state.NotifyAckEvent;
    if (!m_system.startThread([this, &port, &notifyAck, opening] { receiveMonitor(port, notifyAck, opening); },
                              m_monitor)) {
        m_state.MonitorRunning = false;
        m_events.ownedMessage("No CreateThread!");
    }
    // The box above may have let the operator close the port. Ports without
    // modem lines (pseudo-terminals) refuse DTR; that does not matter.
    if (m_state.PortHandle)
        m_state.PortHandle->setDtr();
}

void SerialLink::close()
{
    if (!m_state.PortOpen)
        return;
    stopMonitor();
    m_state.NotifyAckEvent.reset();
    if (m_state.PortHandle) {
        m_state.PortHandle->purge(kPurgeAll);
        m_state.PortHandle.reset();
    }
    m_events.setOpenButtonEnabled(true);
    m_state.PortOpen = false;
}

void SerialLink::receiveMonitor(Port& port, ManualResetEvent& notifyAck, std::uint64_t opening)
{
    const std::unique_ptr<CommWaiter> waiter = port.createWaiter();
    if (!waiter) {
        m_events.notice("overlapped.Event Create Error !");
        return;
    }
    for (;;) {
        // The wait for characters reports bytes for as long as they stay
        // queued, so the previous notification must have been answered (its
        // bytes read) first; else it would report them again and the next
        // notification would find nothing. Bytes that came after that read
        // are still queued and reported by the wait at once.
        notifyAck.wait();
        if (!m_state.MonitorRunning)
            return;
        std::uint32_t mask = 0;
        if (!port.waitCommEvent(*waiter, mask)) {
            pauseAfterFailedWait();
            continue;
        }
        if ((mask & kEvRxChar) == 0)
            continue;
        bool posted = false;
        {
            std::lock_guard lock(m_stopMutex);
            // A stop that came during the wait posts nothing.
            if (!m_state.MonitorRunning)
                return;
            notifyAck.reset();
            posted = m_events.postCommNotify(opening);
        }
        if (!posted) {
            m_events.notice("PostMessage Error !");
            notifyAck.set();
            return;
        }
    }
}

void SerialLink::pauseAfterFailedWait()
{
    std::unique_lock lock(m_stopMutex);
    m_stopWake.wait_for(lock, kFailedWaitPause, [this] { return !m_state.MonitorRunning; });
}

void SerialLink::stopMonitor()
{
    {
        std::lock_guard lock(m_stopMutex);
        m_state.MonitorRunning = false;
    }
    m_stopWake.notify_all();
    if (m_state.PortHandle)
        m_state.PortHandle->setEventMask(0);
    if (m_state.NotifyAckEvent)
        m_state.NotifyAckEvent->set();
    // Closing a descriptor does not wake a poll on it in another thread, and
    // its number may be handed out again at once: join before releasing.
    if (m_monitor.joinable())
        m_monitor.join();
}

void SerialLink::shutDownAfterFailure()
{
    stopMonitor();
    m_state.NotifyAckEvent.reset();
    m_state.PortHandle.reset();
}

void SerialLink::readOut(std::uint64_t opening)
{
    // Posted for an earlier opening of the port.
    if (opening != m_opening)
        return;
    if (!m_state.PortHandle) {
        // Broken: a failure released the port while this notification was
        // queued. After the operator's close there is nothing to say.
        if (m_state.PortOpen)
            m_events.notice("ClearCommError !");
        return;
    }
    std::uint32_t queued = 0;
    if (!m_state.PortHandle->queuedBytes(queued)) {
        m_events.notice("ClearCommError !");
        // The box may run a nested event loop in which the port is closed,
        // or closed and opened again.
        if (opening != m_opening)
            return;
        if (m_state.PortHandle)
            m_state.PortHandle->purge(kPurgeRxAbort | kPurgeRxClear);
        if (m_state.NotifyAckEvent)
            m_state.NotifyAckEvent->set();
        return;
    }

    std::array<std::uint8_t, kReadOutBufferSize> buffer;
    std::uint32_t left = queued;
    while (left > 0) {
        const std::uint32_t asked = std::min(left, kReadOutBufferSize);
        std::uint32_t got = 0;
        if (!m_state.PortHandle->read(buffer.data(), asked, got)) {
            m_events.notice("ReadFile Error!");
            if (opening == m_opening)
                shutDownAfterFailure();
            return;
        }
        if (got > 0)
            m_events.receivedBytes(buffer.data(), got);
        if (got < asked)
            break;
        left -= got;
    }
    m_state.NotifyAckEvent->set();
}

std::uint16_t SerialLink::sendHexFrame(std::string_view hexText)
{
    std::array<std::uint8_t, kFrameBufferSize> frame;
    const long scanned = HexTextToBytes(hexText, frame.data(), kFrameBufferSize - 2);
    if (scanned < 0)
        throw std::length_error("hex frame text holds more bytes than the frame buffer");
    const auto count = static_cast<std::uint32_t>(scanned);
    const std::uint16_t crc = ModbusCRC16(frame.data(), count);
    // The low byte of the CRC goes first on the wire.
    frame[count] = static_cast<std::uint8_t>(crc & 0xFF);
    frame[count + 1] = static_cast<std::uint8_t>(crc >> 8);
    m_events.showTxLength(count + 2);

    if (!m_state.PortHandle || !m_state.PortHandle->write(frame.data(), count + 2)) {
        const std::uint64_t opening = m_opening;
        m_events.information("发送数据出错");
        // Not if the box's nested loop let the operator close and reopen.
        if (opening == m_opening)
            shutDownAfterFailure();
    }
    return crc;
}

long HexTextToBytes(std::string_view text, std::uint8_t* bytes, std::uint32_t capacity)
{
    std::uint32_t count = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (!isHexDigit(text[pos])) {
            ++pos;
            continue;
        }
        if (count == capacity)
            return -1;
        int value = 0;
        if (pos + 1 < text.size() && isHexDigit(text[pos + 1])) {
            value = HexPairValue(text.substr(pos, 2));
        } else {
            const char lone[2] = {'0', text[pos]};
            value = HexPairValue(std::string_view(lone, 2));
        }
        bytes[count++] = static_cast<std::uint8_t>(value);
        pos += 2;
    }
    return count;
}

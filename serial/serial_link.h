#pragma once

// The serial link: opening and closing a port, the monitor thread that waits
// for received bytes, the read-out that hands them to the window, and the
// sending of frames. It speaks bytes and reports facts (LinkEvents); the
// window words them.
//
// How it works, and the rules to keep when changing it:
//
// - Ownership. The link owns the port, the acknowledgement event and the
//   monitor thread, in its PortState. Whoever releases the port or the event
//   resets its pointer, so nothing is released twice, and a pointer that is
//   null means "already released".
// - Threads. The window thread runs everything (open, close, read-out,
//   sending, every callback of LinkEvents but postCharactersReceived and, from the
//   monitor, failed). The monitor thread only waits for input and queues
//   notifications. It touches the port only through waitForInput and the
//   wake-up object it made itself.
// - One-slot handshake. The monitor waits until the acknowledgement event is
//   set, waits for input, resets the event and posts one notification. The
//   read-out reads every queued byte and sets the event again. So at most one
//   notification is outstanding, the read-out never runs twice at once, and
//   every byte is handled on the window thread. The monitor must not wait for
//   input before the acknowledgement: input stays reported while it is
//   queued, so it would report bytes the window is about to read.
// - Opening numbers. Each opening gets a new number, carried by its
//   notifications. A notification of an earlier opening, still queued after
//   a close (and a new open), is ignored by the read-out.
// - The stop lock. monitorRunning is cleared under m_stopMutex, and the
//   monitor re-checks it under the same lock just before posting: once a stop
//   has begun, nothing more is posted. postCharactersReceived is called under that
//   lock, so it may only queue. The lock also wakes the monitor's pause after
//   a failed wait.
// - Release after the join. Stopping switches the input watch off (which
//   wakes the monitor's wait), sets the acknowledgement (which frees a
//   monitor waiting for it) and joins the thread; only then are the port and
//   the event released. Closing a descriptor does not wake a poll on it in
//   another thread, and its number may be handed out again at once by the
//   next open, so releasing first could leave the monitor waiting on a
//   stranger's descriptor.
// - Boxes. The window answers a failure with a box, which runs a nested event
//   loop on the window thread: inside it, timers fire, notifications are
//   answered, and the operator may close the port, or close and open it
//   again. After any box the code re-checks what it is about to use: the
//   opening number (has the port been reopened?), and whether the port and
//   the event are still held.
// - A failure of a read or a write shuts the link down (monitor stopped,
//   port and event released) but leaves it "open" to the window, whose close
//   button then releases only what is still held.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "modbus/line_rules.h"
#include "serial/line_silence.h"
#include "serial/link_events.h"
#include "serial/port_system.h"

// The state the link shares between the window thread and the monitor.
struct PortState {
    std::unique_ptr<Port> port;
    // Open as the window sees it: from a successful open to the close, even
    // after a failure has released the port.
    bool open = false;
    std::atomic<bool> monitorRunning{false};
    std::unique_ptr<ManualResetEvent> notifyAck;
};

// The most bytes one read of the read-out takes.
constexpr std::uint32_t kReadOutBufferSize = 10241;

// Of a frame handed to send: whether it went out and, of one written, how
// many received bytes were queued, not yet read out, just before (they belong
// to no answer to it), and when its write began.
struct SentFrame {
    bool written = false;
    std::uint32_t bytesBefore = 0;
    std::chrono::steady_clock::time_point writtenAt{};

    friend bool operator==(const SentFrame&, const SentFrame&) = default;
};

class SerialLink {
public:
    SerialLink(PortSystem& system, LinkEvents& events);
    // Stops the monitor, so that no thread outlives the link.
    ~SerialLink();

    SerialLink(const SerialLink&) = delete;
    SerialLink& operator=(const SerialLink&) = delete;

    // Opens `portName` with `line`'s speed and framing, puts it in `rs485`
    // mode when asked (serial/rs485_mode.h), starts the monitor and raises
    // DTR. Only while closed: the window disables its open button until the
    // close. A line the driver did not take (a speed read back more than 2 %
    // off, another parity or number of stop bits), like any line setting that
    // failed, leaves it closed without a box; the window is told why all the
    // same. An RS-485 mode the driver refuses or reads back other is a port
    // that did not open, its box and all, the port released.
    void open(const std::string& portName, const LineSettings& line,
              const std::optional<Rs485Mode>& rs485 = std::nullopt);

    // The same for a port opened elsewhere (PortSystem::startOpening): `port`
    // stands for what the system's open gave, null with `failure` for a port
    // that did not open.
    void open(std::unique_ptr<Port> port, const OpenFailure& failure, const std::string& portName,
              const LineSettings& line, const std::optional<Rs485Mode>& rs485 = std::nullopt);

    // Stops the monitor and releases what is still held (no-op when closed).
    void close();

    // Answers one notification posted for opening number `opening`.
    void readOut(std::uint64_t opening);

    // Writes `frame` (its CRC included) once the line has been silent for a
    // frame gap (LineSilence). A failed write, or one the driver has not
    // taken within twice the frame's time on the line plus a second, is
    // reported and shuts the link down.
    SentFrame send(std::span<const std::uint8_t> frame);

    bool portOpen() const { return m_state.open; }
    // The line as last opened.
    const LineSettings& lineSettings() const { return m_line; }
    // For tests: what is held.
    const PortState& state() const { return m_state; }

private:
    // False, said, when the acknowledgement event cannot be made.
    bool createNotifyAck();
    // Goes on with an open once the event is made and `m_state.port` holds
    // what the system's open gave.
    void setUpOpened(const OpenFailure& failure, const std::string& portName, const LineSettings& line,
                     const std::optional<Rs485Mode>& rs485);
    void receiveMonitor(Port& port, ManualResetEvent& notifyAck, std::uint64_t opening);
    void pauseAfterFailedWait();
    void stopMonitor();
    void shutDownAfterFailure();

    PortSystem& m_system;
    LinkEvents& m_events;
    PortState m_state;
    std::thread m_monitor;
    std::uint64_t m_opening = 0;
    LineSettings m_line;
    // The silence before each frame, from the bytes written and read out.
    LineSilence m_silence;
    std::mutex m_stopMutex;
    std::condition_variable m_stopWake;
};

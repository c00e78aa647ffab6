#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "serial/link_events.h"
#include "serial/port_system.h"

// The state the link shares between the window thread and the monitor.
// Releasing a handle resets its pointer, so nothing is released twice.
struct PortState {
    std::unique_ptr<Port> PortHandle;
    bool PortOpen = false;
    std::atomic<bool> MonitorRunning{false};
    std::unique_ptr<ManualResetEvent> NotifyAckEvent;
};

// Size of the read-out buffer and of the frame buffer.
constexpr std::uint32_t kReadOutBufferSize = 10241;
constexpr std::uint32_t kFrameBufferSize = 5121;

class SerialLink {
public:
    SerialLink(PortSystem& system, LinkEvents& events);
    // Stops the monitor, so that no thread outlives the link.
    ~SerialLink();

    SerialLink(const SerialLink&) = delete;
    SerialLink& operator=(const SerialLink&) = delete;

    // Opens `portName` at `baud`, starts the monitor and raises DTR. Only
    // while closed: the window disables its open button until the close.
    void open(const std::string& portName, std::int32_t baud);

    // Stops the monitor and releases what is still held (no-op when closed).
    void close();

    // Answers one notification posted for opening number `opening`.
    void readOut(std::uint64_t opening);

    // Seals the hex frame text with the CRC, shows its length, writes it and
    // returns the CRC. Throws std::length_error for a text of more data bytes
    // than the frame buffer holds (nothing is written then).
    std::uint16_t sendHexFrame(std::string_view hexText);

    bool portOpen() const { return m_state.PortOpen; }
    const PortState& state() const { return m_state; }

private:
    // The port and the event outlive the monitor: they are released only
    // after it has been joined.
    void receiveMonitor(Port& port, ManualResetEvent& notifyAck, std::uint64_t opening);
    void pauseAfterFailedWait();
    void stopMonitor();
    void shutDownAfterFailure();

    PortSystem& m_system;
    LinkEvents& m_events;
    PortState m_state;
    std::thread m_monitor;
    std::uint64_t m_opening = 0;
    // Clearing MonitorRunning under this lock wakes the monitor's pause after
    // a failed wait, and keeps it from posting once a stop has begun.
    std::mutex m_stopMutex;
    std::condition_variable m_stopWake;
};

// Scans hex frame text into bytes: pairs of hex digits from left to right,
// a lone digit is a byte of its own, any other character separates. Returns
// the number of bytes, or -1 when more than `capacity` bytes would result
// (nothing is written beyond `capacity` then).
long HexTextToBytes(std::string_view text, std::uint8_t* bytes, std::uint32_t capacity);

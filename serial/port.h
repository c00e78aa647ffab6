#pragma once

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "modbus/line_rules.h"
#include "serial/manual_reset_event.h"

// A wake-up object: a pending waitForInput on it ends when the port's input
// watch is switched (the monitor's own), or while a descriptor of the
// caller's is readable.
class InputWaiter {
public:
    virtual ~InputWaiter() = default;
};

// How a wait for input ended.
enum class InputWait {
    Queued,  // bytes are queued for reading
    Woken,   // the input watch was switched
    Failed,  // e.g. the line hung up or the watch is off; repeats at once
    TimedOut,
};

// Which of the driver's queues to discard.
enum class Queues { Input, Output, Both };

// The driver's RS-485 mode: it raises RTS to switch the transmitter on for
// each send and lowers it after, waiting these delays before the first bit
// and after the last.
struct Rs485Mode {
    std::chrono::milliseconds delayBeforeSend{0};
    std::chrono::milliseconds delayAfterSend{0};

    friend bool operator==(const Rs485Mode&, const Rs485Mode&) = default;
};

// One open serial port. Every call but waitForInput returns at once, or
// within its own limit (write). The object is destroyed by whoever releases
// the port; nobody may be inside a call then.
class Port {
public:
    virtual ~Port() = default;

    // Sets the line's speed, parity and stop bits, 8 data bits, raw, reads
    // return at once with what is queued. False: the driver refused it.
    virtual bool configureLine(const LineSettings& line) = 0;

    // The line in effect, as the driver reads it back; a speed of 0 if it
    // cannot be read.
    virtual LineSettings lineInEffect() = 0;

    // Switches the watch for input on or off. Switching it, either way, wakes
    // a pending waitForInput; while it is off, waits fail at once.
    virtual bool watchInput(bool on) = 0;

    virtual bool raiseDtr() = 0;

    // Null when the wake-up object cannot be made.
    virtual std::unique_ptr<InputWaiter> createWaiter() = 0;

    // A wake-up object over `descriptor`, which the caller holds, reads and
    // closes (a signalfd, say): a wait on it ends Woken while the descriptor
    // is readable. Null when it cannot be made.
    virtual std::unique_ptr<InputWaiter> createWaiterOn(int descriptor) = 0;

    // Blocks until input is queued or the waiter wakes.
    virtual InputWait waitForInput(InputWaiter& waiter) = 0;
    // The same, for at most `limit`.
    virtual InputWait waitForInput(InputWaiter& waiter, std::chrono::microseconds limit) = 0;

    // Bytes queued for reading. False when the port's status cannot be had.
    virtual bool queuedBytes(std::uint32_t& count) = 0;

    // Reads at most `max` queued bytes without waiting; `got` may be 0.
    virtual bool read(std::uint8_t* buffer, std::uint32_t max, std::uint32_t& got) = 0;

    // Returns once all `count` bytes are handed to the driver; false on
    // failure, or when the driver has not taken them within `limit` (the
    // line has stopped draining), in which case what is left is discarded.
    virtual bool write(const std::uint8_t* data, std::uint32_t count, std::chrono::milliseconds limit) = 0;

    virtual void discard(Queues queues) = 0;

    // Puts the driver in RS-485 mode, or (none) takes it out. 0, or the
    // errno of the refusal. Ports that have no such mode refuse with ENOTTY,
    // as a tty driver without it does.
    virtual int setRs485(const std::optional<Rs485Mode>& mode)
    {
        static_cast<void>(mode);
        return ENOTTY;
    }

    // The RS-485 mode in effect as the driver reads it back; none when it is
    // off, cannot be read, or is not the one setRs485 makes (RTS on send,
    // off after).
    virtual std::optional<Rs485Mode> rs485InEffect() { return std::nullopt; }

    // Asks the driver to pass received bytes on at once rather than hold them
    // for a while. 0, or the errno of the refusal.
    virtual int setLowLatency() { return ENOTTY; }
};

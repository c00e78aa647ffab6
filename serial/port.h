#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "serial/manual_reset_event.h"

// The monitor's own wake-up object: a pending waitForInput on it ends when
// the port's input watch is switched.
class InputWaiter {
public:
    virtual ~InputWaiter() = default;
};

// How a wait for input ended.
enum class InputWait {
    Queued,  // bytes are queued for reading
    Woken,   // the input watch was switched
    Failed,  // e.g. the line hung up or the watch is off; repeats at once
};

// Which of the driver's queues to discard.
enum class Queues { Input, Output, Both };

// One open serial port. Every call but waitForInput returns at once, or
// within its own limit (write). The object is destroyed by whoever releases
// the port; nobody may be inside a call then.
class Port {
public:
    virtual ~Port() = default;

    // Line settings: `baud` bits per second, 8 data bits, no parity, two stop
    // bits, raw, reads return at once with what is queued. False: not applied.
    virtual bool configureLine(std::int32_t baud) = 0;

    // The speed in effect, as the driver reads it back; 0 if unknown.
    virtual std::int32_t lineSpeed() = 0;

    // Switches the watch for input on or off. Switching it, either way, wakes
    // a pending waitForInput; while it is off, waits fail at once.
    virtual bool watchInput(bool on) = 0;

    virtual bool raiseDtr() = 0;

    // Null when the wake-up object cannot be made.
    virtual std::unique_ptr<InputWaiter> createWaiter() = 0;

    // Blocks until input is queued or the watch is switched.
    virtual InputWait waitForInput(InputWaiter& waiter) = 0;

    // Bytes queued for reading. False when the port's status cannot be had.
    virtual bool queuedBytes(std::uint32_t& count) = 0;

    // Reads at most `max` queued bytes without waiting; `got` may be 0.
    virtual bool read(std::uint8_t* buffer, std::uint32_t max, std::uint32_t& got) = 0;

    // Returns once all `count` bytes are handed to the driver; false on
    // failure, or when the driver has not taken them within `limit` (the
    // line has stopped draining), in which case what is left is discarded.
    virtual bool write(const std::uint8_t* data, std::uint32_t count, std::chrono::milliseconds limit) = 0;

    virtual void discard(Queues queues) = 0;
};

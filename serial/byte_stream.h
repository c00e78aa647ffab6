#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "modbus/line_rules.h"

// A wake-up object: a pending waitForInput on it ends when the stream's input
// watch is switched (the monitor's own), or while a descriptor of the
// caller's is readable.
class InputWaiter {
public:
    virtual ~InputWaiter() = default;
};

// How a wait for input ended.
enum class InputWait {
    Queued,  // bytes are queued for reading
    Woken,   // the input watch was switched, or a stop came
    Failed,  // e.g. the line hung up or the watch is off; repeats at once
    TimedOut,
};

// Which of the driver's queues to discard.
enum class Queues { Input, Output, Both };

// The transport a master talks to once it is open: bytes out, bytes in, and
// the timing of the line that carries them. The serial port (serial/port.h)
// is its first kind; a network connection can be another without the judge
// knowing which carried the bytes. Every call but waitForInput returns at
// once, or within its own limit (write).
class ByteStream {
public:
    virtual ~ByteStream() = default;

    // The line the stream's characters are timed by, as set: what a
    // character costs on it, and so the frame gap a master keeps before each
    // request (modbus/line_rules.h). None for a stream without a line of its
    // own, such as a network connection, whose frames need no silence.
    virtual std::optional<LineSettings> lineTiming() const = 0;

    // Blocks until input is queued or the waiter wakes.
    virtual InputWait waitForInput(InputWaiter& waiter) = 0;
    // The same, for at most `limit`.
    virtual InputWait waitForInput(InputWaiter& waiter, std::chrono::microseconds limit) = 0;

    // Bytes queued for reading. False when the stream's status cannot be had.
    virtual bool queuedBytes(std::uint32_t& count) = 0;

    // Reads at most `max` queued bytes without waiting; `got` may be 0.
    virtual bool read(std::uint8_t* buffer, std::uint32_t max, std::uint32_t& got) = 0;

    // Returns once all `count` bytes are handed to the driver; false on
    // failure, or when the driver has not taken them within `limit` (the
    // line has stopped draining), in which case what is left is discarded.
    virtual bool write(const std::uint8_t* data, std::uint32_t count, std::chrono::milliseconds limit) = 0;

    virtual void discard(Queues queues) = 0;
};

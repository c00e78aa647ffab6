#pragma once

#include <cstdint>
#include <memory>

#include "serial/manual_reset_event.h"

// Event-mask bit: characters were received.
constexpr std::uint32_t kEvRxChar = 0x0001;

// Purge flags, as the link passes them.
constexpr unsigned kPurgeTxAbort = 0x01;
constexpr unsigned kPurgeRxAbort = 0x02;
constexpr unsigned kPurgeTxClear = 0x04;
constexpr unsigned kPurgeRxClear = 0x08;
constexpr unsigned kPurgeAll = kPurgeTxAbort | kPurgeRxAbort | kPurgeTxClear | kPurgeRxClear;

// The monitor's own wait object. A pending waitCommEvent on it ends when the
// port's event mask changes.
class CommWaiter {
public:
    virtual ~CommWaiter() = default;
};

// One open serial port. Every call but waitCommEvent returns at once
// (write: once the whole frame is handed to the driver). The object is
// destroyed by whoever releases the port; nobody may be inside a call then.
class Port {
public:
    virtual ~Port() = default;

    // Line settings: `baud` bits per second, 8 data bits, no parity, two stop
    // bits, raw, reads return at once with what is queued. False: not applied.
    virtual bool configureLine(std::int32_t baud) = 0;

    // 0 ends a pending waitCommEvent at once, with an empty mask.
    virtual bool setEventMask(std::uint32_t mask) = 0;

    virtual bool setDtr() = 0;

    // Null when the wait object cannot be made.
    virtual std::unique_ptr<CommWaiter> createWaiter() = 0;

    // Blocks until characters are queued (mask gets kEvRxChar) or the event
    // mask changes (mask 0, true). False, mask 0: the wait failed, e.g. the
    // line hung up or the event mask is 0; such a failure repeats at once.
    virtual bool waitCommEvent(CommWaiter& waiter, std::uint32_t& mask) = 0;

    // Bytes queued for reading. False when the port's status cannot be had.
    virtual bool queuedBytes(std::uint32_t& count) = 0;

    // Reads at most `max` queued bytes without waiting; `got` may be 0.
    virtual bool read(std::uint8_t* buffer, std::uint32_t max, std::uint32_t& got) = 0;

    // Returns once all `count` bytes are handed to the driver, or on failure.
    virtual bool write(const std::uint8_t* data, std::uint32_t count) = 0;

    virtual void purge(unsigned flags) = 0;
};

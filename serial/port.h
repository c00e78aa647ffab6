#pragma once

#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>

#include "modbus/line_rules.h"
#include "serial/byte_stream.h"
#include "serial/manual_reset_event.h"
#include "serial/rs485_mode.h"

// One open serial port: a byte stream whose line is set here, and whose
// input is watched by a monitor thread. The object is destroyed by whoever
// releases the port; nobody may be inside a call then.
class Port : public ByteStream {
public:
    // Sets the line's speed, parity and stop bits, 8 data bits, raw, reads
    // return at once with what is queued; the stream is timed by it from
    // then on. False: the driver refused it.
    virtual bool configureLine(const LineSettings& line) = 0;

    // The line in effect, as the driver reads it back; a speed of 0 if it
    // cannot be read.
    virtual LineSettings lineInEffect() = 0;

    // Switches the watch for input on or off. Switching it, either way, wakes
    // a pending waitForInput; while it is off, waits fail at once.
    virtual bool watchInput(bool on) = 0;

    virtual bool raiseDtr() = 0;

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

    // Null when the wake-up object cannot be made.
    virtual std::unique_ptr<InputWaiter> createWaiter() = 0;

    // A wake-up object over `descriptor`, which the caller holds, reads and
    // closes (a signalfd, say): a wait on it ends Woken while the descriptor
    // is readable. Null when it cannot be made.
    virtual std::unique_ptr<InputWaiter> createWaiterOn(int descriptor) = 0;
};

#pragma once

#include <memory>

#include "modbus/line_rules.h"
#include "serial/byte_stream.h"
#include "serial/manual_reset_event.h"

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

    // Null when the wake-up object cannot be made.
    virtual std::unique_ptr<InputWaiter> createWaiter() = 0;

    // A wake-up object over `descriptor`, which the caller holds, reads and
    // closes (a signalfd, say): a wait on it ends Woken while the descriptor
    // is readable. Null when it cannot be made.
    virtual std::unique_ptr<InputWaiter> createWaiterOn(int descriptor) = 0;
};

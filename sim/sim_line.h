#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sim/speed_match.h"

// The simulator's end of the line: the master side of a pseudo-terminal of
// its own, or a serial device. Non-blocking, raw, 8 data bits, at the
// simulator's speed, parity and stop bits (a pseudo-terminal that cannot hold
// a parity gets none).
struct Line {
    int fd = -1; // -1 while there is no line
    // The pty's far side stays open here, so that the line does not hang up
    // each time the program on it closes the port. Its settings are those
    // of the port the master opened, speed included. -1 on a serial device.
    int heldSlaveFd = -1;
    std::string path; // what the master opens
    // Whether the port can hold a parity, so that a master's can be seen.
    bool parityVisible = false;
};

std::optional<Line> openPseudoTerminal(std::int32_t baud, const Framing& framing);
std::optional<Line> openSerialDevice(const std::string& path, std::int32_t baud, const Framing& framing);

// What the simulator asks of a serial device's driver beyond the line.
struct DriverModes {
    bool rs485 = false;                // RTS on while sending, off after
    std::int32_t rs485DelayBefore = 0; // milliseconds
    std::int32_t rs485DelayAfter = 0;
    bool lowLatency = false;
};

// Sets RS-485 mode and reads it back, then asks for low latency. False, said
// on standard error, when RS-485 mode is refused or reads back other (it is
// taken out again); low latency refused is said and is no failure.
bool applyDriverModes(const Line& line, const DriverModes& modes);

// Closes what is open. Closing a pty's master side hangs up the port under
// the program that has it open, and its path goes away.
void closeLine(Line& line);

// Points the symbolic link `link` at `target`, replacing a link that is
// there in one step; any other kind of file there is left alone and refused.
bool pointLink(const std::string& link, const std::string& target);

// Removes the link; one that is not there is no error.
void removeLink(const std::string& link);

// "thermo-rtu-sim: WHAT: the message of errno" on standard error.
void reportError(const std::string& what);

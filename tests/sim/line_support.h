#pragma once

#include "test_bytes.h"

#include <chrono>
#include <string>
#include <vector>

#include <termios.h>

// The port side of the simulator's pseudo-terminal, opened as a master
// program opens it: raw, 8 data bits, no parity, two stop bits, at `speed`
// (a B constant). The simulator answers only at its own speed.
class PortEnd {
public:
    PortEnd(const std::string& path, speed_t speed);
    ~PortEnd();

    PortEnd(const PortEnd&) = delete;
    PortEnd& operator=(const PortEnd&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    // Sets the line to another speed, as a master scanning speeds does.
    bool setSpeed(speed_t speed);
    // Sets one stop bit or two, as a master trying framings does.
    bool setStopBits(int stopBits);
    bool send(const Bytes& bytes);

    // Reads until `count` bytes have come or the deadline passes; returns
    // what came, which may be more than `count` if more was queued.
    Bytes receive(std::size_t count, std::chrono::milliseconds deadline);

    // Whether the port hangs up, as when the device behind it goes, before
    // the deadline.
    bool hangsUp(std::chrono::milliseconds deadline);

private:
    int m_fd = -1;
};

struct CommandResult {
    int status = -1;    // exit code; 128 + signal; 127 if it could not be run
    std::string output; // standard output, then standard error
    bool timedOut = false;
};

// Runs a program (ours, or one found on PATH) to its end, as ChildProcess
// does, killing it once `deadline` has passed.
CommandResult runCommand(const std::vector<std::string>& command, std::chrono::milliseconds deadline);

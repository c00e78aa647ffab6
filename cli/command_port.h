#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "modbus/line_rules.h"
#include "serial/port_system.h"

// What a command asks of its port's driver beyond the line.
struct PortModes {
    std::optional<Rs485Mode> rs485; // none: left as it is
    bool lowLatency = false;
};

// The port a command works on, opened exclusively as the window opens it,
// with a wake-up object that ends its waits when a stop signal comes.
struct CommandPort {
    std::unique_ptr<Port> port;
    std::unique_ptr<InputWaiter> stopWaiter;
    std::string path; // as opened: a bare name is under /dev
    // Low latency asked for and refused: what to say; the port works on.
    std::string lowLatencyRefusal;
};

// Opens `name`, sets its line to `line` (none: left to whoever sets it
// next, as scan does for each line it tries), raises DTR and discards what is
// queued; `stopDescriptor` is watched in every wait. RS-485 mode is set as
// `modes` asks and read back: a driver that refuses it, or reads back other,
// fails the opening, and the port is closed with the mode taken out again.
// On failure the port is null and `failure` says why, path first.
CommandPort openCommandPort(PortSystem& system, const std::string& name, const std::optional<LineSettings>& line,
                            int stopDescriptor, std::string& failure, const PortModes& modes = {});

// Opens `name` for reading only, as a listener on a line that another master
// drives: sets its line to `line`, watches `stopDescriptor` in every wait,
// and discards what was queued before it listened. Nothing is sent, and the
// modem lines and RS-485 mode are left as they are. Low latency is asked for
// as openCommandPort does. On failure the port is null and `failure` says
// why, path first.
CommandPort openListeningPort(PortSystem& system, const std::string& name, const LineSettings& line, int stopDescriptor,
                              std::string& failure, bool lowLatency);

// Sets the line's speed and framing and checks what is in effect; false with
// `failure` set when the driver did not take them.
bool setLine(CommandPort& port, const LineSettings& line, std::string& failure);

#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "modbus/line_rules.h"
#include "serial/port_system.h"

// The port a command works on, opened exclusively as the window opens it,
// with a wake-up object that ends its waits when a stop signal comes.
struct CommandPort {
    std::unique_ptr<Port> port;
    std::unique_ptr<InputWaiter> stopWaiter;
    std::string path; // as opened: a bare name is under /dev
};

// Opens `name`, sets its line to `line` (none: left to whoever sets it
// next, as scan does for each line it tries), raises DTR and discards what is
// queued; `stopDescriptor` is watched in every wait. On failure the port is
// null and `failure` says why, path first.
CommandPort openCommandPort(PortSystem& system, const std::string& name, const std::optional<LineSettings>& line,
                            int stopDescriptor, std::string& failure);

// Sets the line's speed and framing and checks what is in effect; false with
// `failure` set when the driver did not take them.
bool setLine(CommandPort& port, const LineSettings& line, std::string& failure);

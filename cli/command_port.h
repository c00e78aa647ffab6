#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "serial/port_system.h"

// The port a command works on, opened exclusively as the window opens it,
// with a wake-up object that ends its waits when a stop signal comes.
struct CommandPort {
    std::unique_ptr<Port> port;
    std::unique_ptr<InputWaiter> stopWaiter;
    std::string path; // as opened: a bare name is under /dev
};

// Opens `name`, sets its line to `baud`, raises DTR and discards what is
// queued; `stopDescriptor` is watched in every wait. On failure the port is
// null and `failure` says why, path first.
CommandPort openCommandPort(PortSystem& system, const std::string& name, std::int32_t baud, int stopDescriptor,
                            std::string& failure);

// Sets the line to `baud` and checks the speed in effect; false with
// `failure` set when the driver did not take it.
bool setLineSpeed(CommandPort& port, std::int32_t baud, std::string& failure);

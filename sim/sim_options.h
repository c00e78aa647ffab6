#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/answer_shaper.h"
#include "sim/sim_device.h"

struct SimOptions {
    DeviceSettings device;
    std::int32_t baud = 9600;
    FaultModes faults;
    std::size_t floodBytes = 0;
    std::string devicePath; // empty: a new pseudo-terminal
    bool help = false;
    bool version = false;
};

// The command line, program name excluded. False with `error` set when an
// option is unknown, lacks its value or has a value out of range.
bool parseSimOptions(const std::vector<std::string>& arguments, SimOptions& options, std::string& error);

// What --help prints.
std::string simUsage();

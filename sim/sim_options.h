#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/answer_shaper.h"
#include "sim/sim_device.h"
#include "sim/sim_line.h"
#include "sim/speed_match.h"
#include "sim/stream_listener.h"

struct SimOptions {
    std::vector<std::uint8_t> addresses{1}; // one sensor at each
    DeviceSettings device;
    std::int32_t baud = 9600;
    Framing framing; // 8N2 unless told
    FaultModes faults;
    std::size_t floodBytes = 0;
    DriverModes driverModes;
    bool echo = false;                     // the line gives the master its own bytes back
    std::uint32_t echoCorruptEvery = 0;    // every Nth echo has a byte changed; 0: none
    std::string devicePath;                // empty: a new pseudo-terminal
    std::string linkPath;                  // a symbolic link kept to the pseudo-terminal; empty: none
    std::string controlPath;               // the FIFO that takes control commands; empty: none
    bool tap = false;                      // a second pseudo-terminal that sees both directions of the line
    std::chrono::milliseconds tapChunk{0}; // the tap passes bytes on every this often; 0: each at its time
    std::optional<SimListen> listen;       // the line reached over TCP as well; none: only on the port
    bool help = false;
    bool version = false;
};

// The command line, program name excluded. False with `error` set when an
// option is unknown, lacks its value or has a value out of range.
bool parseSimOptions(const std::vector<std::string>& arguments, SimOptions& options, std::string& error);

// What --help prints.
std::string simUsage();

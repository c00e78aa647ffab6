#pragma once

#include <optional>
#include <string>
#include <vector>

#include "serial/rs485_mode.h"

// What the window is started with: entries filled before the operator does,
// and the trend and the record from the start. Everything else on the
// command line (Qt's own single-dash options, such as -platform) is left
// for Qt.
struct StartOptions {
    std::optional<std::string> port;
    std::optional<std::string> speed;
    std::optional<std::string> address;
    std::optional<std::string> start;
    std::optional<std::string> count;
    // Set at every open of a serial port; none: left as the driver has it.
    std::optional<Rs485Mode> rs485;
    bool trend = false;
    std::optional<std::string> recordFile;
    bool help = false;
    bool version = false;
    // argv[0] and whatever was not ours, in order, for QApplication.
    std::vector<char*> forQt;
};

struct StartOptionsResult {
    StartOptions options;
    // One line naming the bad option or value; empty when all was well.
    std::string error;
};

StartOptionsResult parseStartOptions(int argc, char* argv[]);

// The text --help prints.
std::string startOptionsHelp();

#pragma once

#include "sim/sensor_bus.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// What a line on the control FIFO asks for while the simulator runs:
//   silent LIST    the sensors hear and apply, but do not answer
//   vanish LIST    the sensors leave the line: they hear nothing
//   answer LIST    the sensors are back to answering
//   keep LIST      the sensors answer, writes with their echo, but keep
//                  their registers
//   vanish-port    the pseudo-terminal goes, as an unplugged adapter does
//   restore-port   a new pseudo-terminal comes in its place
// LIST as --address takes it: "2", "1,3", "1-4".
struct SensorCommand {
    SensorState state;
    std::vector<std::uint8_t> addresses;
};

enum class PortCommand {
    Vanish,
    Restore,
};

using ControlCommand = std::variant<SensorCommand, PortCommand>;

// One line, without its line end; blanks around the words are ignored. None,
// with `error` saying why, when it is not a command.
std::optional<ControlCommand> parseControlCommand(std::string_view line, std::string& error);

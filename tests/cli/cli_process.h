#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

// thermo-rtu-cli with `arguments`.
std::vector<std::string> cliCommand(const std::vector<std::string>& arguments);

// Runs thermo-rtu-cli to the end.
ProcessResult runCli(const std::vector<std::string>& arguments,
                     std::chrono::milliseconds deadline = std::chrono::seconds(20));

// The lines of a text, without their line ends.
std::vector<std::string> linesOf(const std::string& text);

// The value on the output's "name  value" line ("TO    25.34 °C"), or empty
// when there is no such line.
std::string outputField(const std::string& output, const std::string& name);

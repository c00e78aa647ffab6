#pragma once

#include <optional>
#include <string>
#include <vector>

// The whole of the file at `path`, which `option` names. Throws UsageError
// naming the option, the path and the system's reason when it cannot be
// read.
std::string fileText(const std::string& path, const std::string& option);

// An option as a config file gives it.
struct ConfigLine {
    std::string name;                 // as on the command line: "--port"
    std::optional<std::string> value; // none for a name alone ("first")
    std::string origin;               // "FILE line N", for messages
};

// The options of the config file at `path`, in their order. One a line, as
// on the command line without the leading dashes, its value after a blank or
// '=': "port /dev/ttyUSB0", "sensor 1=kiln", "interval=500", "first". The
// value is the rest of the line as it stands, blanks inside included, so it
// needs no quotes. A '#' that begins a line or follows a blank begins a
// comment. Throws UsageError when the file cannot be read.
std::vector<ConfigLine> readConfigFile(const std::string& path);

// The same, of the file's text; `path` names the file in messages. Throws
// UsageError for a line that is not an option.
std::vector<ConfigLine> configLines(const std::string& text, const std::string& path);

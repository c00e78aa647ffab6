#pragma once

#include "cli/cli_options.h"

#include <map>
#include <string>
#include <vector>

// A value given to an option, and where: on the command line (no origin) or
// on a line of the config file.
struct GivenValue {
    std::string text;
    std::string origin;
};

// The options given, by name, each with its values in order: the last one
// counts, except for an option that takes several. A flag has one, empty.
using GivenOptions = std::map<std::string, std::vector<GivenValue>>;

// The command line as given, before any value is read: the options of the
// command line and of the config file that --config names, each checked
// against the option table (known, of this command, a value where one is
// due), the command, and the arguments after it.
struct GivenCommandLine {
    bool help = false;
    bool version = false;
    Command command = Command::Read;
    GivenOptions options;
    std::vector<std::string> arguments; // after the command

    // The value that counts of an option; null when not given.
    const GivenValue* option(const char* name) const;
    // Every value of an option that takes several, in order.
    std::vector<GivenValue> values(const char* name) const;
    // A given option's name for a message, with the config file's line.
    std::string what(const char* name) const;
};

// Reads the arguments after the program's name, and the config file, into
// the options given. Throws UsageError. With help or version set, nothing
// past them is read.
GivenCommandLine collectGivenOptions(const std::vector<std::string>& arguments);

// An option's name for a message, with the line of the config file that gave
// it.
std::string label(const std::string& name, const std::string& origin);

// Throws UsageError unless the command has from `fewest` to `most`
// arguments; `what` names them when too few.
void expectArguments(const GivenCommandLine& given, std::size_t fewest, std::size_t most, const char* what);

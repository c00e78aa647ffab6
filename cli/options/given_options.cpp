/*
 * Turns the program's arguments into a GivenCommandLine in which each option has passed the table
 * in kOptions. Arguments are split into options and positional ones first. The config file is then
 * merged in, so --config may stand anywhere, and the first positional argument is resolved to a
 * command last of all. Only then can each option, from either source, be checked against the
 * commands that take it. Help or version ends the work before the config file or the command is
 * looked at.
 */
#include "cli/options/given_options.h"

#include "cli/config_file.h"

#include <algorithm>
#include <utility>

namespace {

// Gives each command a bit of its own, so a set of commands is an OR of these and membership is
// one AND. An enumerator's value must stay below the number of bits in unsigned, since a longer
// shift is undefined.
constexpr unsigned bit(Command command)
{
    return 1u << static_cast<unsigned>(command);
}
// All bits set rather than a list of commands, so a command added to the enum is covered without
// touching this.
constexpr unsigned kEveryCommand = ~0u;
// ports reads the system, not a line.
constexpr unsigned kLineCommands = kEveryCommand & ~bit(Command::Ports);

// Value keeps the last one given, Values keeps them all in order.
enum class Takes { Nothing, Value, Values };

struct OptionSpec {
    const char* name;
    Takes takes;
    unsigned commands;
    // Whether a config file may give it: not the options that say where the
    // options come from or that end the program before it reads them.
    bool inConfig = true;
};

// The one option table: which options there are, what each takes and which
// commands take it. The commands' parsers read only what it let through.
constexpr OptionSpec kOptions[] = {
    {"--port", Takes::Value, kLineCommands},
    {"--baud", Takes::Value, kLineCommands},
    {"--speed", Takes::Value, kLineCommands},
    {"--parity", Takes::Value, kLineCommands},
    {"--stop-bits", Takes::Value, kLineCommands},
    {"--address", Takes::Value, kLineCommands},
    {"--timeout", Takes::Value, kLineCommands},
    {"--echo", Takes::Value, kLineCommands},
    {"--rs485", Takes::Nothing, kLineCommands},
    {"--rs485-delays", Takes::Value, kLineCommands},
    {"--low-latency", Takes::Nothing, kLineCommands},
    {"--gap", Takes::Value, kLineCommands},
    {"--config", Takes::Value, kLineCommands, false},
    {"--help", Takes::Nothing, kEveryCommand, false},
    {"--version", Takes::Nothing, kEveryCommand, false},
    {"--start", Takes::Value, bit(Command::Read)},
    {"--count", Takes::Value, bit(Command::Read) | bit(Command::Watch)},
    {"--sensor", Takes::Values, bit(Command::Watch)},
    {"--instance", Takes::Value, bit(Command::Watch)},
    {"--interval", Takes::Value, bit(Command::Watch)},
    {"--format", Takes::Value, bit(Command::Watch)},
    {"--output", Takes::Value, bit(Command::Watch)},
    {"--metrics", Takes::Value, bit(Command::Watch)},
    {"--mqtt", Takes::Value, bit(Command::Watch)},
    {"--mqtt-credentials", Takes::Value, bit(Command::Watch)},
    {"--mqtt-ca", Takes::Value, bit(Command::Watch)},
    {"--mqtt-topic", Takes::Value, bit(Command::Watch)},
    {"--mqtt-client-id", Takes::Value, bit(Command::Watch)},
    {"--ha-discovery", Takes::Nothing, bit(Command::Watch)},
    {"--ha-discovery-prefix", Takes::Value, bit(Command::Watch)},
    {"--addresses", Takes::Value, bit(Command::Scan)},
    {"--bauds", Takes::Value, bit(Command::Scan)},
    {"--framings", Takes::Value, bit(Command::Scan)},
    {"--first", Takes::Nothing, bit(Command::Scan)},
};

// Clears what was there unless the option collects values: "--baud 9600 --baud 19200" leaves 19200
// alone, while two --sensor options both stay. A flag gets one empty value, so no entry in the map
// has an empty vector, which the calls to back() rely on.
void take(GivenOptions& given, const OptionSpec& rule, GivenValue value)
{
    std::vector<GivenValue>& values = given[rule.name];
    if (rule.takes != Takes::Values)
        values.clear();
    values.push_back(std::move(value));
}

struct CommandName {
    const char* name;
    Command command;
};

// Read in both directions: from text to command in collectGivenOptions, and from command to text
// in commandName for messages.
constexpr CommandName kCommands[] = {
    {"read", Command::Read}, {"watch", Command::Watch}, {"write", Command::Write}, {"emissivity", Command::Emissivity},
    {"scan", Command::Scan}, {"raw", Command::Raw},     {"ports", Command::Ports},
};

// Matches the full name, dashes included; abbreviations are not accepted. The pointer is into a
// constant table and stays valid.
const OptionSpec* findOption(const std::string& name)
{
    for (const OptionSpec& rule : kOptions) {
        if (name == rule.name)
            return &rule;
    }
    return nullptr;
}

// Lets a negative number through as an argument: "-5" and "-40.5" count as numbers, "-x" does not.
// Only the character after the minus is looked at, the rest is left to whoever reads the value.
bool looksLikeNumber(const std::string& text)
{
    return text.size() > 1 && text[0] == '-' && text[1] >= '0' && text[1] <= '9';
}

// Adds the options of the config file that the command line does not give:
// an option given there replaces the file's, every value of it.
void addConfigOptions(GivenOptions& given, const std::string& path)
{
    // Collected apart from the command line's options, so that repeated lines follow the rules of
    // take() among themselves before the two are merged.
    GivenOptions fromFile;
    for (const ConfigLine& line : readConfigFile(path)) {
        const OptionSpec* rule = findOption(line.name);
        // The name without its two dashes, for messages; substr throws if the name is shorter than
        // that.
        const std::string bareName = line.name.substr(2);
        if (rule == nullptr)
            throw UsageError(line.origin + ": unknown option '" + bareName + "'");
        if (!rule->inConfig)
            throw UsageError(line.origin + ": '" + bareName + "' belongs on the command line");
        if (rule->takes == Takes::Nothing && line.value)
            throw UsageError(label(line.name, line.origin) + ": takes no value");
        if (rule->takes != Takes::Nothing && !line.value)
            throw UsageError(label(line.name, line.origin) + ": needs a value");
        take(fromFile, *rule, {line.value.value_or(""), line.origin});
    }
    // emplace leaves a name that is already present alone, and that is all that gives the command
    // line its precedence. Assigning here instead would let the file win.
    for (auto& [name, values] : fromFile)
        given.emplace(name, std::move(values));
}

const char* commandName(Command command)
{
    for (const CommandName& entry : kCommands) {
        if (entry.command == command)
            return entry.name;
    }
    return "?";
}

} // namespace

std::string label(const std::string& name, const std::string& origin)
{
    return origin.empty() ? name : name + " (" + origin + ")";
}

// The pointer is into the options map, so it holds only as long as this object lives and that
// entry is unchanged.
const GivenValue* GivenCommandLine::option(const char* name) const
{
    const auto found = options.find(name);
    return found == options.end() ? nullptr : &found->second.back();
}

std::vector<GivenValue> GivenCommandLine::values(const char* name) const
{
    const auto found = options.find(name);
    return found == options.end() ? std::vector<GivenValue>{} : found->second;
}

// Call it only for an option that was given, as the result of option() is dereferenced.
std::string GivenCommandLine::what(const char* name) const
{
    return label(name, option(name)->origin);
}

// The surplus argument named is the first one past the limit, which is at index `most`. SIZE_MAX
// as `most` means no upper limit.
void expectArguments(const GivenCommandLine& given, std::size_t fewest, std::size_t most, const char* what)
{
    const std::vector<std::string>& arguments = given.arguments;
    if (arguments.size() < fewest)
        throw UsageError(std::string(commandName(given.command)) + ": needs " + what);
    if (arguments.size() > most)
        throw UsageError(std::string(commandName(given.command)) + ": unexpected argument '" + arguments[most] + "'");
}

GivenCommandLine collectGivenOptions(const std::vector<std::string>& arguments)
{
    GivenCommandLine result;
    GivenOptions& given = result.options;
    std::vector<std::string> positional;
    // Options given their value as the next argument, in order.
    std::vector<std::pair<std::string, std::string>> separateValues;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // The empty test must precede argument[0]. A lone "-" and negative numbers are positional,
        // and after "--" so is everything else.
        if (optionsEnded || argument.empty() || argument[0] != '-' || argument == "-" || looksLikeNumber(argument)) {
            positional.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        if (argument == "-h") {
            result.help = true;
            continue;
        }
        // Only the first '=' splits, so a value may contain more of them. Without one, equals is
        // npos and substr returns the whole argument.
        const std::size_t equals = argument.find('=');
        const std::string name = argument.substr(0, equals);
        const OptionSpec* rule = findOption(name);
        if (rule == nullptr)
            throw UsageError("unknown option '" + name + "'");
        if (rule->takes == Takes::Nothing) {
            if (equals != std::string::npos)
                throw UsageError(name + ": takes no value");
            take(given, *rule, {});
            continue;
        }
        // An empty value, as in "--port=", passes here; the option's parser decides whether it
        // will do.
        if (equals != std::string::npos) {
            take(given, *rule, {argument.substr(equals + 1), {}});
        } else if (i + 1 < arguments.size()) {
            // Takes the next argument whatever it looks like, so a value may begin with a dash;
            // "--port --echo" makes "--echo" the port. The increment keeps the loop from reading
            // the value again as an argument.
            take(given, *rule, {arguments[++i], {}});
            separateValues.emplace_back(name, arguments[i]);
        } else {
            throw UsageError(name + ": needs a value");
        }
    }
    // Tested after the loop, so an unknown option beside --help still throws. On this return the
    // command keeps its default and the arguments stay empty.
    result.help = result.help || given.count("--help") != 0;
    result.version = given.count("--version") != 0;
    if (result.help || result.version)
        return result;
    // The last --config counts. A config file cannot name another one, because the table bars
    // --config from files.
    if (const auto config = given.find("--config"); config != given.end())
        addConfigOptions(given, config->second.back().text);

    const auto commandNamed = [](const std::string& text) {
        return std::find_if(std::begin(kCommands), std::end(kCommands),
                            [&](const CommandName& entry) { return text == entry.name; });
    };
    if (positional.empty()) {
        // "--baud read": the option took the command for its value.
        for (const auto& [name, value] : separateValues) {
            if (commandNamed(value) != std::end(kCommands))
                throw UsageError(name + ": needs a value ('" + value + "' is a command)");
        }
        throw UsageError("no command given");
    }
    const auto command = commandNamed(positional[0]);
    if (command == std::end(kCommands))
        throw UsageError("unknown command '" + positional[0] + "'");
    result.command = command->command;
    result.arguments.assign(positional.begin() + 1, positional.end());
    // Runs over the merged options, so a line in the config file that the command does not take is
    // an error too: "interval" in the file fails with read. findOption cannot return null here, as
    // each name was found in the table before it was stored.
    for (const auto& [name, values] : given) {
        if ((findOption(name)->commands & bit(result.command)) == 0)
            throw UsageError(label(name, values.back().origin) + ": not an option of " + command->name);
    }

    return result;
}

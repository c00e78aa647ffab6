#include "cli/cli_options.h"

#include "cli/config_file.h"
#include "exchange/sensor_registers.h"
#include "modbus/hex_digits.h"
#include "publish/published_sensor.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <map>
#include <utility>

namespace {

// What scan tries unless told otherwise: the common speeds, likeliest first.
const std::vector<std::int32_t> kScanBauds = {9600, 19200, 4800, 38400, 57600, 115200, 2400, 1200};
constexpr std::chrono::milliseconds kScanTimeout{100};

constexpr long long kMaxAddress = 247;
constexpr long long kMaxReadCount = 125;
constexpr long long kLongestSpan = 86400000; // a day, in milliseconds
// The kernel's own limit on each RS-485 delay.
constexpr long long kLongestRs485Delay = 100;
// A frame is at most 256 bytes, two of them the CRC.
constexpr std::uint32_t kMaxRawBytes = 254;

constexpr unsigned bit(Command command)
{
    return 1u << static_cast<unsigned>(command);
}
constexpr unsigned kEveryCommand = ~0u;
// ports reads the system, not a line.
constexpr unsigned kLineCommands = kEveryCommand & ~bit(Command::Ports);

enum class Takes { Nothing, Value, Values };

struct OptionSpec {
    const char* name;
    Takes takes;
    unsigned commands;
    // Whether a config file may give it: not the options that say where the
    // options come from or that end the program before it reads them.
    bool inConfig = true;
};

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

// A value given to an option, and where: on the command line (no origin) or
// on a line of the config file.
struct GivenValue {
    std::string text;
    std::string origin;
};

// The options given, by name, each with its values in order: the last one
// counts, except for an option that takes several. A flag has one, empty.
using GivenOptions = std::map<std::string, std::vector<GivenValue>>;

void take(GivenOptions& given, const OptionSpec& rule, GivenValue value)
{
    std::vector<GivenValue>& values = given[rule.name];
    if (rule.takes != Takes::Values)
        values.clear();
    values.push_back(std::move(value));
}

// An option's name for a message, with the line of the config file that gave
// it.
std::string label(const std::string& name, const std::string& origin)
{
    return origin.empty() ? name : name + " (" + origin + ")";
}

struct CommandName {
    const char* name;
    Command command;
};

constexpr CommandName kCommands[] = {
    {"read", Command::Read}, {"watch", Command::Watch}, {"write", Command::Write}, {"emissivity", Command::Emissivity},
    {"scan", Command::Scan}, {"raw", Command::Raw},     {"ports", Command::Ports},
};

const OptionSpec* findOption(const std::string& name)
{
    for (const OptionSpec& rule : kOptions) {
        if (name == rule.name)
            return &rule;
    }
    return nullptr;
}

bool looksLikeNumber(const std::string& text)
{
    return text.size() > 1 && text[0] == '-' && text[1] >= '0' && text[1] <= '9';
}

// Decimal, or hex after 0x or $; a leading minus for either.
long long parseNumber(const std::string& text, const std::string& what, long long min, long long max)
{
    const char* begin = text.data();
    const char* end = begin + text.size();
    const bool negative = begin != end && *begin == '-';
    if (negative)
        ++begin;
    int base = 10;
    if (end - begin > 2 && begin[0] == '0' && (begin[1] == 'x' || begin[1] == 'X')) {
        begin += 2;
        base = 16;
    } else if (end - begin > 1 && begin[0] == '$') {
        begin += 1;
        base = 16;
    }
    unsigned long long magnitude = 0;
    const auto [stop, error] = begin == end || *begin == '+' || *begin == '-'
                                   ? std::from_chars_result{begin, std::errc::invalid_argument}
                                   : std::from_chars(begin, end, magnitude, base);
    if (error == std::errc::invalid_argument || stop != end)
        throw UsageError(what + ": '" + text + "' is not a number");
    const auto limit = static_cast<unsigned long long>(negative ? -min : max);
    const bool fits = error != std::errc::result_out_of_range && magnitude <= limit && (!negative || min < 0);
    const long long value =
        fits ? (negative ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude)) : 0;
    if (!fits || value < min || value > max)
        throw UsageError(what + ": " + text + " is out of range (" + std::to_string(min) + " to " +
                         std::to_string(max) + ")");
    return value;
}

// "1-10,17": numbers and ranges, in the order given.
std::vector<long long> parseList(const std::string& text, const std::string& what, long long min, long long max)
{
    std::vector<long long> values;
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = text.find(',', from);
        const std::string item = text.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        if (item.empty())
            throw UsageError(what + ": '" + text + "' has an empty item");
        const std::size_t dash = item.find('-', 1);
        if (dash == std::string::npos) {
            values.push_back(parseNumber(item, what, min, max));
        } else {
            const long long low = parseNumber(item.substr(0, dash), what, min, max);
            const long long high = parseNumber(item.substr(dash + 1), what, min, max);
            if (high < low)
                throw UsageError(what + ": '" + item + "' is a range that goes down");
            for (long long value = low; value <= high; ++value)
                values.push_back(value);
        }
        if (comma == std::string::npos)
            return values;
        from = comma + 1;
    }
}

// "[ADDRESS:]PORT" as the "HOST:PORT" to listen on: the local host only
// unless an address is given, since the readings are nobody else's business
// by default. An IPv6 address comes in brackets ("[::]:10502").
std::string metricsEndpoint(const std::string& text, const std::string& what)
{
    const std::size_t colon = text.rfind(':');
    const std::string host = colon == std::string::npos ? "127.0.0.1" : text.substr(0, colon);
    const std::string port = colon == std::string::npos ? text : text.substr(colon + 1);
    if (host.empty())
        throw UsageError(what + ": '" + text + "' has no address before the ':'");
    return host + ':' + std::to_string(parseNumber(port, what, 0, 65535));
}

} // namespace

MqttSettings parseMqttUrl(const std::string& url, const std::string& what)
{
    // Whatever stands before an '@' may be a password: the URL is not
    // repeated then, not even in part, since a message goes to the journal.
    if (url.find('@') != std::string::npos)
        throw UsageError(what + ": the URL holds a user or password, which would show in process lists and logs; "
                                "give them in a file with --mqtt-credentials FILE");
    MqttSettings broker;
    std::string rest;
    if (url.rfind("mqtt://", 0) == 0) {
        rest = url.substr(7);
    } else if (url.rfind("mqtts://", 0) == 0) {
        rest = url.substr(8);
        broker.tls = true;
        broker.port = 8883;
    } else {
        throw UsageError(what + ": '" + url + "' is not mqtt://HOST[:PORT] or mqtts://HOST[:PORT]");
    }
    const std::size_t bracket = rest.rfind(']');
    const std::size_t colon = rest.rfind(':');
    if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
        broker.port = static_cast<int>(parseNumber(rest.substr(colon + 1), what, 1, 65535));
        rest.erase(colon);
    }
    if (rest.size() > 1 && rest.front() == '[' && rest.back() == ']')
        rest = rest.substr(1, rest.size() - 2);
    if (rest.empty() || rest.find_first_of("/ ") != std::string::npos)
        throw UsageError(what + ": '" + url + "' names no host");
    broker.host = rest;
    return broker;
}

namespace {

std::vector<std::uint8_t> parseRawBytes(const std::string& text)
{
    std::size_t runStart = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const char c = i < text.size() ? text[i] : ' ';
        const bool separator = c == ' ' || c == ',' || c == ':' || c == '-';
        if (!separator && hexDigitValue(c) < 0)
            throw UsageError(std::string("raw: '") + c + "' is not a hex digit");
        if (!separator)
            continue;
        // The scanner would take a lone digit as a byte of its own, so "010"
        // would go out as 01 00: not what anybody typing it meant.
        if ((i - runStart) % 2 != 0)
            throw UsageError("raw: '" + text.substr(runStart, i - runStart) +
                             "' is an odd number of hex digits (each byte is two)");
        runStart = i + 1;
    }
    std::vector<std::uint8_t> bytes(kMaxRawBytes);
    const long count = hexTextToBytes(text, bytes.data(), kMaxRawBytes);
    if (count < 0)
        throw UsageError("raw: more than " + std::to_string(kMaxRawBytes) + " bytes");
    if (count < 2)
        throw UsageError("raw: needs at least an address and a function code, e.g. '01 03 00 00 00 05'");
    bytes.resize(static_cast<std::size_t>(count));
    return bytes;
}

bool isNameCharacter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// What names a sensor, an instance or a topic's level: letters, digits, '_'
// and '-', the characters every consumer takes as they are (Home Assistant's
// node ids, JSON, topics, labels).
bool isName(const std::string& text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), isNameCharacter);
}

std::string checkedName(const std::string& text, const std::string& what)
{
    if (!isName(text))
        throw UsageError(what + ": '" + text + "' is not a name (letters, digits, '_' and '-')");
    return text;
}

// A base topic: names between '/'.
std::string topicBase(const std::string& text, const std::string& what)
{
    std::size_t from = 0;
    for (;;) {
        const std::size_t slash = text.find('/', from);
        if (!isName(text.substr(from, slash == std::string::npos ? slash : slash - from)))
            throw UsageError(what + ": '" + text + "' is not names (letters, digits, '_' and '-') between '/'");
        if (slash == std::string::npos)
            return text;
        from = slash + 1;
    }
}

// watch's sensors: those of --address, in its order (address 1 when neither
// it nor --sensor is given), then those that only --sensor names. Each has a
// key of its own (sensorKey, with `instance`).
std::vector<WatchedSensor> watchedSensors(const GivenValue* addresses, const std::vector<GivenValue>& names,
                                          const std::string& instance)
{
    std::vector<WatchedSensor> sensors;
    const auto atAddress = [&](long long address) {
        return std::find_if(sensors.begin(), sensors.end(),
                            [&](const WatchedSensor& sensor) { return sensor.address == address; });
    };
    if (addresses != nullptr) {
        const std::string what = label("--address", addresses->origin);
        for (const long long address : parseList(addresses->text, what, 1, kMaxAddress)) {
            if (atAddress(address) != sensors.end())
                throw UsageError(what + ": " + std::to_string(address) + " is listed twice");
            sensors.push_back({static_cast<std::uint8_t>(address), {}});
        }
    } else if (names.empty()) {
        sensors.push_back({});
    }
    for (const GivenValue& given : names) {
        const std::string what = label("--sensor", given.origin);
        const std::size_t equals = given.text.find('=');
        if (equals == std::string::npos)
            throw UsageError(what + ": '" + given.text + "' is not ADDRESS=NAME");
        const long long address = parseNumber(given.text.substr(0, equals), what, 1, kMaxAddress);
        const std::string name = given.text.substr(equals + 1);
        checkedName(name, what);
        const auto sensor = atAddress(address);
        if (sensor != sensors.end() && !sensor->name.empty())
            throw UsageError(what + ": address " + std::to_string(address) + " is named twice");
        if (std::any_of(sensors.begin(), sensors.end(), [&](const WatchedSensor& other) { return other.name == name; }))
            throw UsageError(what + ": '" + name + "' names two sensors");
        if (sensor == sensors.end())
            sensors.push_back({static_cast<std::uint8_t>(address), name});
        else
            sensor->name = name;
    }
    // A name that is the key of a sensor without one would make the two one
    // sensor in every topic, label and tag.
    for (const GivenValue& given : names) {
        const std::string name = given.text.substr(given.text.find('=') + 1);
        for (const WatchedSensor& other : sensors) {
            if (other.name.empty() && sensorKey(other.address, other.name, instance) == name)
                throw UsageError(label("--sensor", given.origin) + ": '" + name +
                                 "' is already the key of the sensor at address " + std::to_string(other.address) +
                                 ", which has no name");
        }
    }
    return sensors;
}

// Adds the options of the config file that the command line does not give:
// an option given there replaces the file's, every value of it.
void addConfigOptions(GivenOptions& given, const std::string& path)
{
    GivenOptions fromFile;
    for (const ConfigLine& line : readConfigFile(path)) {
        const OptionSpec* rule = findOption(line.name);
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

void expectArguments(Command command, const std::vector<std::string>& arguments, std::size_t fewest, std::size_t most,
                     const char* what)
{
    if (arguments.size() < fewest)
        throw UsageError(std::string(commandName(command)) + ": needs " + what);
    if (arguments.size() > most)
        throw UsageError(std::string(commandName(command)) + ": unexpected argument '" + arguments[most] + "'");
}

} // namespace

CliOptions parseCliOptions(const std::vector<std::string>& arguments)
{
    CliOptions options;
    GivenOptions given;
    std::vector<std::string> positional;
    // Options given their value as the next argument, in order.
    std::vector<std::pair<std::string, std::string>> separateValues;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (optionsEnded || argument.empty() || argument[0] != '-' || argument == "-" || looksLikeNumber(argument)) {
            positional.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        if (argument == "-h") {
            options.help = true;
            continue;
        }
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
        if (equals != std::string::npos) {
            take(given, *rule, {argument.substr(equals + 1), {}});
        } else if (i + 1 < arguments.size()) {
            take(given, *rule, {arguments[++i], {}});
            separateValues.emplace_back(name, arguments[i]);
        } else {
            throw UsageError(name + ": needs a value");
        }
    }
    options.help = options.help || given.count("--help") != 0;
    options.version = given.count("--version") != 0;
    if (options.help || options.version)
        return options;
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
    options.command = command->command;
    const std::vector<std::string> commandArguments(positional.begin() + 1, positional.end());
    for (const auto& [name, values] : given) {
        if ((findOption(name)->commands & bit(options.command)) == 0)
            throw UsageError(label(name, values.back().origin) + ": not an option of " + command->name);
    }

    const auto option = [&](const char* name) -> const GivenValue* {
        const auto found = given.find(name);
        return found == given.end() ? nullptr : &found->second.back();
    };
    const auto what = [&](const char* name) { return label(name, option(name)->origin); };
    const GivenValue* port = option("--port");
    if (options.command != Command::Ports && (port == nullptr || port->text.empty()))
        throw UsageError("--port: required (the serial port, e.g. --port ttyUSB0)");
    if (port != nullptr)
        options.port = port->text;
    // --speed is the window's and the simulator's other name for it.
    if (option("--baud") != nullptr && option("--speed") != nullptr)
        throw UsageError(what("--speed") + ": the same as --baud; give one of them");
    const char* const speedName = option("--baud") != nullptr ? "--baud" : "--speed";
    const GivenValue* const speed = option(speedName);
    if (speed != nullptr)
        options.line.baud = static_cast<std::int32_t>(parseNumber(speed->text, what(speedName), kLowestBaud, kHighestBaud));
    if (const GivenValue* parity = option("--parity")) {
        if (parity->text == "none")
            options.line.parity = Parity::None;
        else if (parity->text == "even")
            options.line.parity = Parity::Even;
        else if (parity->text == "odd")
            options.line.parity = Parity::Odd;
        else
            throw UsageError(what("--parity") + ": '" + parity->text + "' is none of none, even, odd");
    }
    if (const GivenValue* stopBits = option("--stop-bits"))
        options.line.stopBits = static_cast<std::int32_t>(parseNumber(stopBits->text, what("--stop-bits"), 1, 2));
    if (const GivenValue* address = option("--address"); address != nullptr && options.command != Command::Watch)
        options.address = static_cast<std::uint8_t>(parseNumber(address->text, what("--address"), 1, kMaxAddress));
    if (options.command == Command::Scan)
        options.timeout = kScanTimeout;
    if (const GivenValue* timeout = option("--timeout"))
        options.timeout = std::chrono::milliseconds(parseNumber(timeout->text, what("--timeout"), 1, kLongestSpan));
    if (const GivenValue* echo = option("--echo")) {
        const std::optional<LineEcho> named = lineEchoNamed(echo->text);
        if (!named)
            throw UsageError(what("--echo") + ": '" + echo->text + "' is none of on, off, auto");
        options.echo = *named;
    }
    if (option("--rs485") != nullptr)
        options.portModes.rs485 = Rs485Mode{};
    if (const GivenValue* delays = option("--rs485-delays")) {
        if (!options.portModes.rs485)
            throw UsageError(what("--rs485-delays") + ": needs --rs485");
        const std::size_t comma = delays->text.find(',');
        if (comma == std::string::npos)
            throw UsageError(what("--rs485-delays") + ": '" + delays->text + "' is not BEFORE,AFTER in milliseconds");
        options.portModes.rs485->delayBeforeSend = std::chrono::milliseconds(
            parseNumber(delays->text.substr(0, comma), what("--rs485-delays"), 0, kLongestRs485Delay));
        options.portModes.rs485->delayAfterSend = std::chrono::milliseconds(
            parseNumber(delays->text.substr(comma + 1), what("--rs485-delays"), 0, kLongestRs485Delay));
    }
    options.portModes.lowLatency = option("--low-latency") != nullptr;

    switch (options.command) {
    case Command::Read: {
        expectArguments(options.command, commandArguments, 0, 0, "");
        const GivenValue* start = option("--start");
        const GivenValue* count = option("--count");
        options.registersChosen = start != nullptr || count != nullptr;
        if (start != nullptr)
            options.start = static_cast<std::uint16_t>(parseNumber(start->text, what("--start"), 0, 0xFFFF));
        if (count != nullptr)
            options.count = static_cast<std::uint16_t>(parseNumber(count->text, what("--count"), 1, kMaxReadCount));
        if (options.start + options.count > 0x10000)
            throw UsageError(what("--count") + ": " + std::to_string(options.count) + " registers from " +
                             std::to_string(options.start) + " go past register 65535");
        break;
    }
    case Command::Watch: {
        expectArguments(options.command, commandArguments, 0, 0, "");
        if (const GivenValue* instance = option("--instance"))
            options.instance = checkedName(instance->text, what("--instance"));
        const auto names = given.find("--sensor");
        options.sensors = watchedSensors(
            option("--address"), names == given.end() ? std::vector<GivenValue>{} : names->second, options.instance);
        if (const GivenValue* interval = option("--interval"))
            options.interval =
                std::chrono::milliseconds(parseNumber(interval->text, what("--interval"), 0, kLongestSpan));
        if (const GivenValue* count = option("--count"))
            options.rounds = static_cast<std::uint64_t>(parseNumber(count->text, what("--count"), 1, INT64_MAX));
        if (const GivenValue* format = option("--format")) {
            if (format->text == "text")
                options.format = RecordFormat::Text;
            else if (format->text == "csv")
                options.format = RecordFormat::Csv;
            else if (format->text == "jsonl")
                options.format = RecordFormat::JsonLines;
            else if (format->text == "influx")
                options.format = RecordFormat::Influx;
            else
                throw UsageError(what("--format") + ": '" + format->text + "' is none of text, csv, jsonl, influx");
        }
        if (const GivenValue* output = option("--output")) {
            if (output->text.empty())
                throw UsageError(what("--output") + ": needs a file name");
            options.output = output->text;
        }
        if (const GivenValue* metrics = option("--metrics"))
            options.metricsEndpoint = metricsEndpoint(metrics->text, what("--metrics"));
        if (const GivenValue* mqtt = option("--mqtt")) {
            options.mqtt = parseMqttUrl(mqtt->text, what("--mqtt"));
            if (const GivenValue* credentials = option("--mqtt-credentials"))
                options.mqttCredentials = credentials->text;
            if (const GivenValue* ca = option("--mqtt-ca")) {
                if (!options.mqtt->tls)
                    throw UsageError(what("--mqtt-ca") + ": needs an mqtts:// broker");
                options.mqtt->caFile = ca->text;
            }
            // Instances of one program on one broker: each its own base.
            if (const GivenValue* base = option("--mqtt-topic"))
                options.mqtt->baseTopic = topicBase(base->text, what("--mqtt-topic"));
            else if (!options.instance.empty())
                options.mqtt->baseTopic += '/' + options.instance;
            if (const GivenValue* clientId = option("--mqtt-client-id")) {
                if (clientId->text.empty())
                    throw UsageError(what("--mqtt-client-id") + ": needs an id");
                options.mqtt->clientId = clientId->text;
            }
            if (option("--ha-discovery") != nullptr) {
                const GivenValue* prefix = option("--ha-discovery-prefix");
                options.mqtt->discoveryPrefix =
                    prefix ? checkedName(prefix->text, what("--ha-discovery-prefix")) : "homeassistant";
            }
        } else {
            for (const char* needsBroker : {"--mqtt-credentials", "--mqtt-ca", "--mqtt-topic", "--mqtt-client-id",
                                            "--ha-discovery", "--ha-discovery-prefix"}) {
                if (option(needsBroker) != nullptr)
                    throw UsageError(what(needsBroker) + ": needs --mqtt");
            }
        }
        break;
    }
    case Command::Write:
        expectArguments(options.command, commandArguments, 2, 2, "REGISTER and VALUE");
        options.registerNumber = static_cast<std::uint16_t>(parseNumber(commandArguments[0], "REGISTER", 0, 0xFFFF));
        options.value = static_cast<std::uint16_t>(parseNumber(commandArguments[1], "VALUE", -0x8000, 0xFFFF));
        options.valueGiven = true;
        break;
    case Command::Emissivity:
        expectArguments(options.command, commandArguments, 0, 1, "");
        if (!commandArguments.empty()) {
            options.value = static_cast<std::uint16_t>(
                parseNumber(commandArguments[0], "VALUE", kLowestEmissivity, kHighestEmissivity));
            options.valueGiven = true;
        }
        break;
    case Command::Scan: {
        expectArguments(options.command, commandArguments, 0, 0, "");
        options.first = given.count("--first") != 0;
        if (const GivenValue* list = option("--addresses")) {
            for (const long long address : parseList(list->text, what("--addresses"), 1, kMaxAddress))
                options.addresses.push_back(static_cast<std::uint8_t>(address));
        } else if (option("--address") != nullptr) {
            options.addresses = {options.address};
        } else {
            for (long long address = 1; address <= kMaxAddress; ++address)
                options.addresses.push_back(static_cast<std::uint8_t>(address));
        }
        if (const GivenValue* list = option("--bauds")) {
            for (const long long baud : parseList(list->text, what("--bauds"), kLowestBaud, kHighestBaud))
                options.bauds.push_back(static_cast<std::int32_t>(baud));
        } else if (speed != nullptr) {
            options.bauds = {options.line.baud};
        } else {
            options.bauds = kScanBauds;
        }
        if (const GivenValue* list = option("--framings")) {
            std::size_t from = 0;
            for (;;) {
                const std::size_t comma = list->text.find(',', from);
                const std::string name = list->text.substr(from, comma == std::string::npos ? comma : comma - from);
                LineSettings framing;
                if (!takeFraming(name, framing))
                    throw UsageError(what("--framings") + ": '" + name +
                                     "' is not a framing such as 8N2, 8N1, 8E1, 8O1");
                options.framings.push_back(framing);
                if (comma == std::string::npos)
                    break;
                from = comma + 1;
            }
        } else {
            options.framings = {options.line};
        }
        break;
    }
    case Command::Ports:
        expectArguments(options.command, commandArguments, 0, 0, "");
        break;
    case Command::Raw: {
        expectArguments(options.command, commandArguments, 1, SIZE_MAX, "HEX, the bytes to send");
        std::string text;
        for (const std::string& part : commandArguments)
            text += part + ' ';
        options.rawBytes = parseRawBytes(text);
        break;
    }
    }
    return options;
}

const char* cliUsage()
{
    return R"(Usage: thermo-rtu-cli [OPTIONS] COMMAND [ARGS]
Reads, logs, sets and finds the infrared temperature sensor on a Modbus RTU line.

Commands:
  read                  read registers 0-4: TO, TA, emissivity, verdict, turnaround
  watch                 read registers 0-4 of one sensor or several again and again, and log them
  write REGISTER VALUE  write one register (function 0x06) and check the echo
  emissivity [VALUE]    read the emissivity (register 2), or write it and read it back
  scan                  find devices: every address at every speed
  raw HEX               send bytes with their CRC appended; show every byte received
  ports                 list the serial ports: stable names, driver, USB ids, access, holder

Options:
  --port PATH           serial port, required but for ports; a bare name is looked up under /dev
  --baud N              line speed in bit/s (9600); --speed N is the same
  --parity P            none, even or odd (none); 8 data bits always
  --stop-bits N         1 or 2 (2)
  --address N           device address, 1-247 (1); for watch a list, e.g. 1,2,7 or 1-4
  --timeout MS          wait for an answer to begin; a begun answer has this plus
                        twice its time on the line (1000; scan 100)
  --echo on|off|auto    whether the line returns each request before the answer, as
                        2-wire RS-485 adapters that hear themselves do (off); the echo
                        must be the request, else the verdict is collision; auto
                        learns it from the first exchange and says what it found
  --rs485               the driver switches the RS-485 transmitter by RTS (on while
                        sending, off after); a driver that refuses, or reads back
                        other, is said and the port does not open (exit 3); most
                        USB adapters switch by themselves and need no such thing
  --rs485-delays BEFORE,AFTER  with --rs485: milliseconds (0-100) RTS is on before
                        the first bit and stays on after the last (0,0)
  --low-latency         ask the driver to pass on received bytes at once
                        (ASYNC_LOW_LATENCY); refused, it is said and the run goes on
  --config FILE         more options from FILE, one a line without the dashes
                        ("port /dev/ttyUSB0"; '#' comments); the command line wins
  --help                show this help
  --version             show the version
read:
  --start N, --count N  read N registers (1-125) from register N instead
watch:
  --sensor N=NAME       name the sensor at address N (letters, digits, _ and -); it is read too
  --instance NAME       tells this watch from others on one broker or server (letters, digits, _
                        and -): in the base topic, Home Assistant's ids and the keys of unnamed
                        sensors (NAME-address-N); the service gives its instance's name
  --interval MS         from one round (each sensor read once) to the next (1000; 0: back to back)
  --count N             stop after N rounds (default: when stopped by Ctrl-C, SIGTERM or SIGHUP)
  --format FORMAT       text, csv, jsonl or influx (text)
  --output FILE         append to FILE; the CSV header only when FILE is new or empty
  --metrics [ADDR:]PORT serve metrics for Prometheus at http://ADDR:PORT/metrics (ADDR 127.0.0.1;
                        10502 is the port no well-known exporter takes; 0: one the system picks)
  --mqtt URL            publish to the MQTT broker at mqtt://HOST[:PORT] (1883) or mqtts://HOST[:PORT]
                        (TLS, 8883, the system's CA certificates)
  --mqtt-credentials FILE  the broker's user on the first line of FILE, the password on the second
  --mqtt-ca FILE        with mqtts://: the broker's certificate checked against this CA certificate
  --mqtt-topic BASE     the topics' first levels (thermo-rtu, or thermo-rtu/NAME with --instance):
                        BASE/<sensor>/state, BASE/status ... (names of letters, digits, _ and -
                        between '/'); another watch online under BASE ends this one (status 2)
  --mqtt-client-id ID   the broker's client id (made of the host's name, BASE and a random part)
  --ha-discovery        Home Assistant discovery configs for every sensor
  --ha-discovery-prefix PREFIX  the discovery topics' first level (homeassistant)
scan:
  --addresses LIST      addresses to try, e.g. 1-10,17 (1-247)
  --bauds LIST          speeds to try, in order (9600,19200,4800,38400,57600,115200,2400,1200)
  --framings LIST       framings to try at each speed, e.g. 8N2,8N1,8E1 (as --parity, --stop-bits)
  --first               stop at the first device found
ports (no options; the ports are looked at, never opened):
  one line a port: DEVICE BY-ID BY-PATH DRIVER VENDOR:PRODUCT SERIAL ACCESS STATE NOTES,
  '-' for none; ACCESS ok, denied, missing (no node) or error; STATE free, busy or -;
  the notes say who may use a denied port, who has a busy one, and which alike
  adapters without a serial number by-id cannot tell apart (use their by-path name)

Numbers are decimal, or hex after 0x or $.
Verdicts: ok, crc-error, exception N (name), timeout: no reply,
  timeout: partial (K of N bytes) (or K bytes, of a length nothing tells),
  reply from address N, malformed, collision (the echo was not the request).
watch writes a line without values for each read it does not make:
  offline    the sensor failed 3 reads in a row; it is tried again after 2, 4 ... 60 s
  port lost  the port failed in use; it is opened again after 0.5, 1 ... 10 s
Exit status: 0 done (watch, scan: ran to the end or stopped; ports: listed, even none);
  1 a verdict other than ok, scan found nothing, the port failed in use (not watch),
  watch could not write its output, or ports could not read sysfs; 2 usage error;
  3 the port could not be opened; 128+N a one-shot command stopped by signal N
  before its exchange ended.
)";
}

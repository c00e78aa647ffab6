#include "cli/options/command_parsers.h"

#include "cli/options/option_numbers.h"
#include "publish/published_sensor.h"

#include <algorithm>

namespace {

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

bool isNameCharacter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

} // namespace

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

void parseReadingOptions(const GivenCommandLine& given, CliOptions& options)
{
    const auto option = [&](const char* name) { return given.option(name); };
    const auto what = [&](const char* name) { return given.what(name); };
    if (const GivenValue* instance = option("--instance"))
        options.instance = checkedName(instance->text, what("--instance"));
    options.sensors = watchedSensors(option("--address"), given.values("--sensor"), options.instance);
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
    if (const GivenValue* metrics = option("--metrics"))
        options.metricsEndpoint = metricsEndpoint(metrics->text, what("--metrics"));
    parseWatchMqttOptions(given, options);
}

void parseWatchOptions(const GivenCommandLine& given, CliOptions& options)
{
    const auto option = [&](const char* name) { return given.option(name); };
    const auto what = [&](const char* name) { return given.what(name); };
    expectArguments(given, 0, 0, "");
    if (const GivenValue* interval = option("--interval"))
        options.interval = std::chrono::milliseconds(parseNumber(interval->text, what("--interval"), 0, kLongestSpan));
    if (const GivenValue* count = option("--count"))
        options.rounds = static_cast<std::uint64_t>(parseNumber(count->text, what("--count"), 1, INT64_MAX));
    parseReadingOptions(given, options);
    if (const GivenValue* output = option("--output")) {
        if (output->text.empty())
            throw UsageError(what("--output") + ": needs a file name");
        options.output = output->text;
    }
    parseServerOptions(given, options, "--serve", "--serve-rtu");
}

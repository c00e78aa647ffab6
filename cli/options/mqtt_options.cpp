/*
 * Fills options.mqtt from --mqtt and then refines it with the options that depend on a broker;
 * without --mqtt, giving one of those is an error instead of being ignored. options.instance must
 * be read before parseWatchMqttOptions runs, since it extends the default base topic.
 */
#include "cli/options/command_parsers.h"

#include "cli/options/option_numbers.h"

namespace {

// A base topic: names between '/'.
std::string topicBase(const std::string& text, const std::string& what)
{
    // Checks one level at a time and returns the text unchanged: "lab/oven" tests "lab", then
    // "oven". An empty level, as after a trailing '/', is put to isName like the others.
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
    // A colon starts a port only after the closing bracket, so those inside "[::1]" are left
    // alone. An IPv6 address therefore needs its brackets.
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

void parseWatchMqttOptions(const GivenCommandLine& given, CliOptions& options)
{
    const auto option = [&](const char* name) { return given.option(name); };
    const auto what = [&](const char* name) { return given.what(name); };
    if (const GivenValue* mqtt = option("--mqtt")) {
        options.mqtt = parseMqttUrl(mqtt->text, what("--mqtt"));
        if (const GivenValue* credentials = option("--mqtt-credentials"))
            options.mqttCredentials = credentials->text;
        if (const GivenValue* ca = option("--mqtt-ca")) {
            // A CA file only has a use when the connection is over TLS.
            if (!options.mqtt->tls)
                throw UsageError(what("--mqtt-ca") + ": needs an mqtts:// broker");
            options.mqtt->caFile = ca->text;
        }
        // Instances of one program on one broker: each its own base.
        if (const GivenValue* base = option("--mqtt-topic"))
            options.mqtt->baseTopic = topicBase(base->text, what("--mqtt-topic"));
        else if (!options.instance.empty())
            options.mqtt->baseTopic += '/' + options.instance;
        // Left out, the client id keeps its default; given but empty, it is an error.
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
}

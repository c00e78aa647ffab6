/*
 * Hands watch's readings to a metrics endpoint and an MQTT broker, either of which may be absent,
 * and carries out emissivity commands that come in over MQTT. The constructor opens the metrics
 * listener and checks the MQTT settings, but only connect() creates the publisher; until then the
 * MQTT calls do nothing. Commands go the other way: serveCommand() takes one from the publisher,
 * runs it on the read loop's own Master and gives back a JSON outcome.
 */
#include "cli/watch/watch_publishers.h"

#include "cli/cli_options.h"
#include "cli/emissivity_setting.h"
#include "cli/master.h"
#include "cli/mqtt_credentials.h"
#include "cli/stop_signals.h"
#include "exchange/sensor_registers.h"
#include "publish/metrics_exporter.h"
#include "publish/mqtt_base_check.h"
#include "publish/mqtt_publisher.h"
#include "record/reading_formats.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace {

// How long the broker is given to answer whether the base is taken.
constexpr std::chrono::seconds kBaseCheckConnectTime{10};

// The outcome of one command, as a JSON object: refused (not a number, or
// out of range: nothing written), or the write's verdict and, after a write
// answered ok, what was read back. The verdict is "ok" only when the value
// asked reads back, as for `emissivity VALUE`.
std::string carryOut(Master& master, std::uint8_t address, const std::string& asked)
{
    // Left open on purpose: each return below adds its fields and the closing brace.
    const std::string head = "{\"asked\":" + jsonString(asked);
    const EmissivityCommandValue value = emissivityCommandValue(asked);
    if (!value.refusal.empty())
        return head + ",\"refused\":" + jsonString(value.refusal) + '}';
    const EmissivitySetting setting = setEmissivity(master, address, value.value);
    // Only an exchange that ended as Judged has its verdict looked at; one that ended otherwise
    // may or may not have changed the sensor, hence "not confirmed".
    if (setting.write.end != ExchangeOutcome::End::Judged)
        return head + ",\"verdict\":\"not confirmed: the exchange was cut short\"}";
    const Verdict written = setting.write.judge.verdict();
    if (written.kind != Verdict::Kind::Ok)
        return head + ",\"verdict\":" + jsonString(verdictText(written)) + '}';
    if (setting.confirmed())
        return head + ",\"verdict\":\"ok\",\"emissivity\":" + std::to_string(*setting.readValue()) + '}';
    if (const std::optional<std::string> mismatch = setting.mismatch())
        return head + ",\"verdict\":" + jsonString(*mismatch) +
               ",\"emissivity\":" + std::to_string(*setting.readValue()) + '}';
    // The write was answered ok, but the read back neither confirmed nor contradicted it. The
    // dereference counts on setEmissivity() having filled readBack after such a write.
    const ExchangeOutcome& read = *setting.readBack;
    return head + ",\"verdict\":\"not confirmed\",\"read_back\":" +
           jsonString(read.end == ExchangeOutcome::End::Judged ? verdictText(read.judge.verdict()) : "cut short") + '}';
}

} // namespace

// Throws only when the base is known to be taken; a check that could not be made is reported on
// err and the start goes on.
void refuseTakenBase(const MqttSettings& settings, std::FILE* err)
{
    const BaseCheck check = checkBase(settings, kBaseCheckConnectTime);
    switch (check.outcome) {
    case BaseCheck::Outcome::Free:
        return;
    case BaseCheck::Outcome::Taken:
        throw std::runtime_error("MQTT: another watch is online under " + settings.baseTopic +
                                 ": give this one its own --instance or --mqtt-topic");
    case BaseCheck::Outcome::NotLooked:
        // A broker away at the start is tried again as at any time; the
        // readings do not wait for it.
        std::fprintf(err,
                     "thermo-rtu-cli: MQTT: whether another watch is online under %s was not looked at (%s:%d: %s)\n",
                     settings.baseTopic.c_str(), settings.host.c_str(), settings.port, check.why.c_str());
        return;
    }
}

WatchPublishers::WatchPublishers(const CliOptions& options, std::FILE* err) : m_err(err)
{
    std::vector<PublishedSensor>& sensors = m_sensors;
    for (const WatchedSensor& sensor : options.sensors)
        sensors.push_back({sensor.address, sensorKey(sensor.address, sensor.name, options.instance)});
    if (!options.metricsEndpoint.empty()) {
        try {
            m_metrics = std::make_unique<MetricsExporter>(options.metricsEndpoint, sensors);
        } catch (const std::exception& failure) {
            // Rethrown with the option's name in front, so that the message tells which setting to
            // change.
            throw std::runtime_error(std::string("--metrics: cannot listen on ") + failure.what());
        }
        // With port 0 the system chose one: a service manager's log or a
        // test reads it here.
        const std::string& endpoint = options.metricsEndpoint;
        // The host is cut at the last colon, so that colons within an IPv6 host stay; the port
        // comes from the exporter, not from the option.
        std::fprintf(err, "thermo-rtu-cli: metrics on http://%s:%u/metrics\n",
                     endpoint.substr(0, endpoint.rfind(':')).c_str(), unsigned{m_metrics->port()});
    }
    if (options.mqtt) {
        // A copy, because the options are const and the credentials and the expiry are filled in
        // here.
        MqttSettings settings = *options.mqtt;
        if (!options.mqttCredentials.empty()) {
            const MqttCredentials credentials = readMqttCredentials(options.mqttCredentials);
            settings.user = credentials.user;
            settings.password = credentials.password;
        }
        // Opened only to see that it can be read, so that a wrong path ends the start before the
        // broker is contacted.
        if (!settings.caFile.empty() && !std::ifstream(settings.caFile))
            throw std::runtime_error("--mqtt-ca: cannot read " + settings.caFile);
        settings.expireAfter = discoveryExpiry(options.interval, options.timeout);
        // Comes after the credentials are filled in, which the check may need to log in, and
        // before the move below empties settings.
        refuseTakenBase(settings, err);
        m_mqttSettings = std::move(settings);
    }
}

// A second call changes nothing, and without MQTT settings there is nothing to create.
void WatchPublishers::connect()
{
    if (m_mqttSettings && !m_mqtt)
        m_mqtt = std::make_unique<MqttPublisher>(*m_mqttSettings, m_sensors, m_err);
}

WatchPublishers::~WatchPublishers()
{
    // Read in the destructor's body, while the publisher still exists: members are destroyed only
    // after it.
    if (m_mqtt && m_mqtt->dropped() != 0)
        std::fprintf(m_err,
                     "thermo-rtu-cli: MQTT: %llu readings dropped, the oldest first, while the broker was away\n",
                     static_cast<unsigned long long>(m_mqtt->dropped()));
}

void WatchPublishers::take(const Reading& reading)
{
    if (m_metrics)
        m_metrics->take(reading);
    if (m_mqtt)
        m_mqtt->take(reading);
}

void WatchPublishers::sensorOnline(std::uint8_t address, bool online)
{
    if (m_mqtt)
        m_mqtt->setOnline(address, online);
}

// Empty means nothing to report; Watch::statusText() relies on that to tell whether all is well.
std::string WatchPublishers::problem() const
{
    return m_mqtt && !m_mqtt->problem().empty() ? "MQTT: " + m_mqtt->problem() : std::string();
}

bool WatchPublishers::waitFor(StopSignals& stops, long long milliseconds)
{
    if (!m_mqtt)
        return stops.waitFor(milliseconds);
    // A wake time already past arrives as a negative wait and becomes 0. How this wait ended is
    // not looked at: the stop signals alone decide the result.
    m_mqtt->waitFor(stops.descriptor(), std::chrono::milliseconds(std::max(milliseconds, 0LL)));
    return stops.pending();
}

// At most one command a call, and the caller waits for its whole exchange, so that a run of
// commands is spread over the rounds. The port must be open, which Watch::round() checks first.
void WatchPublishers::serveCommand(Master& master)
{
    if (!m_mqtt)
        return;
    if (const std::optional<EmissivityCommand> command = m_mqtt->takeCommand())
        m_mqtt->commandOutcome(command->address, carryOut(master, command->address, command->value));
}

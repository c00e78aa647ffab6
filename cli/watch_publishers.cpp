#include "cli/watch_publishers.h"

#include "cli/cli_options.h"
#include "cli/emissivity_setting.h"
#include "cli/master.h"
#include "cli/stop_signals.h"
#include "exchange/number_rule.h"
#include "exchange/reading_record.h"
#include "exchange/sensor_registers.h"
#include "publish/metrics_exporter.h"
#include "publish/mqtt_publisher.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace {

// The user on the first line, the password on the second; the password is
// never put into a message.
void readCredentials(const std::string& path, MqttSettings& settings)
{
    std::ifstream file(path);
    if (!file)
        throw std::runtime_error("--mqtt-credentials: cannot read " + path);
    std::getline(file, settings.user);
    std::getline(file, settings.password);
    if (settings.user.empty())
        throw std::runtime_error("--mqtt-credentials: " + path + " has no user on its first line");
}

// The outcome of one command, as a JSON object: refused (not a number, or
// out of range: nothing written), or the write's and the read-back's
// verdicts with the value read back.
std::string carryOut(Master& master, std::uint8_t address, const std::string& asked)
{
    const std::string head = "{\"asked\":" + jsonString(asked);
    std::int32_t value = 0;
    try {
        value = parseEntryInteger(asked);
    } catch (const ConversionError& error) {
        return head + ",\"refused\":" + jsonString(error.what()) + '}';
    }
    if (value < MqttPublisher::kLowestEmissivity || value > MqttPublisher::kHighestEmissivity)
        return head + ",\"refused\":" +
               jsonString(std::to_string(value) + " is outside " + std::to_string(MqttPublisher::kLowestEmissivity) +
                          " to " + std::to_string(MqttPublisher::kHighestEmissivity)) +
               '}';
    const EmissivitySetting setting = setEmissivity(master, address, static_cast<std::uint16_t>(value));
    if (setting.write.end != ExchangeOutcome::End::Judged)
        return head + ",\"verdict\":\"not confirmed: the exchange was cut short\"}";
    const Verdict written = setting.write.judge.verdict();
    if (written.kind != Verdict::Kind::Ok)
        return head + ",\"verdict\":" + jsonString(verdictText(written)) + '}';
    const ExchangeOutcome& read = *setting.readBack;
    if (read.end != ExchangeOutcome::End::Judged || read.judge.verdict().kind != Verdict::Kind::Ok)
        return head + ",\"verdict\":\"ok\",\"read_back\":" +
               jsonString(read.end == ExchangeOutcome::End::Judged ? verdictText(read.judge.verdict()) : "cut short") +
               '}';
    return head +
           ",\"verdict\":\"ok\",\"emissivity\":" + std::to_string(*read.judge.answer().sensorValues().emissivity) + '}';
}

} // namespace

WatchPublishers::WatchPublishers(const CliOptions& options, std::FILE* err) : m_err(err)
{
    std::vector<PublishedSensor>& sensors = m_sensors;
    for (const WatchedSensor& sensor : options.sensors)
        sensors.push_back({sensor.address, sensorKey(sensor.address, sensor.name)});
    if (!options.metricsEndpoint.empty()) {
        try {
            m_metrics = std::make_unique<MetricsExporter>(options.metricsEndpoint, sensors);
        } catch (const std::exception& failure) {
            throw std::runtime_error(std::string("--metrics: cannot listen on ") + failure.what());
        }
        // With port 0 the system chose one: a service manager's log or a
        // test reads it here.
        const std::string& endpoint = options.metricsEndpoint;
        std::fprintf(err, "thermo-rtu-cli: metrics on http://%s:%u/metrics\n",
                     endpoint.substr(0, endpoint.rfind(':')).c_str(), unsigned{m_metrics->port()});
    }
    if (options.mqtt) {
        MqttSettings settings = *options.mqtt;
        if (!options.mqttCredentials.empty())
            readCredentials(options.mqttCredentials, settings);
        if (!settings.caFile.empty() && !std::ifstream(settings.caFile))
            throw std::runtime_error("--mqtt-ca: cannot read " + settings.caFile);
        m_mqttSettings = std::move(settings);
    }
}

void WatchPublishers::connect()
{
    if (m_mqttSettings && !m_mqtt)
        m_mqtt = std::make_unique<MqttPublisher>(*m_mqttSettings, m_sensors, m_err);
}

WatchPublishers::~WatchPublishers()
{
    if (m_mqtt && m_mqtt->dropped() != 0)
        std::fprintf(m_err,
                     "thermo-rtu-cli: MQTT: %llu readings dropped, the oldest first, while the broker was away\n",
                     static_cast<unsigned long long>(m_mqtt->dropped()));
}

void WatchPublishers::readEnded(const WatchedSensor& sensor, const ReadingRecord& record, const Verdict& verdict,
                                bool online)
{
    if (m_metrics)
        m_metrics->readEnded(sensor.address, record, verdict);
    if (m_mqtt)
        m_mqtt->readEnded(sensor.address, record, online);
}

void WatchPublishers::notRead(const WatchedSensor& sensor)
{
    if (m_metrics)
        m_metrics->notRead(sensor.address);
    if (m_mqtt)
        m_mqtt->notRead(sensor.address);
}

std::string WatchPublishers::problem() const
{
    return m_mqtt && !m_mqtt->problem().empty() ? "MQTT: " + m_mqtt->problem() : std::string();
}

bool WatchPublishers::waitFor(StopSignals& stops, long long milliseconds)
{
    if (!m_mqtt)
        return stops.waitFor(milliseconds);
    m_mqtt->waitFor(stops.descriptor(), std::chrono::milliseconds(std::max(milliseconds, 0LL)));
    return stops.pending();
}

void WatchPublishers::serveCommands(Master& master)
{
    if (!m_mqtt)
        return;
    for (const EmissivityCommand& command : m_mqtt->takeCommands())
        m_mqtt->commandOutcome(command.address, carryOut(master, command.address, command.value));
}

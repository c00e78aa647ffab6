#include "publish/mqtt_publisher.h"

#include "exchange/reading_record.h"

#include <mosquitto.h>

#include <algorithm>
#include <stdexcept>
#include <unistd.h>
#include <utility>

namespace {

constexpr int kQos = 1;
constexpr int kKeepAliveSeconds = 30;
// From a lost connection's first try to reconnect to the longest wait.
constexpr unsigned kFirstReconnectSeconds = 1;
constexpr unsigned kLongestReconnectSeconds = 30;

const char* const kOnline = "online";
const char* const kOffline = "offline";

// Each Home Assistant entity of a sensor: its component, object id, name,
// the state's field it shows, and whether it is a temperature (else the
// emissivity, which takes commands).
struct Entity {
    const char* component;
    const char* objectId;
    const char* name;
    const char* valueField;
    bool temperature;
};
constexpr Entity kEntities[] = {
    {"sensor", "object_temperature", "Object temperature", "to_c", true},
    {"sensor", "ambient_temperature", "Ambient temperature", "ta_c", true},
    {"number", "emissivity", "Emissivity", "emissivity", false},
};

void initialiseLibrary()
{
    static const int result = mosquitto_lib_init();
    if (result != MOSQ_ERR_SUCCESS)
        throw std::runtime_error(std::string("libmosquitto: ") + mosquitto_strerror(result));
}

void check(int result, const char* what)
{
    if (result != MOSQ_ERR_SUCCESS)
        throw std::runtime_error(std::string(what) + ": " + mosquitto_strerror(result));
}

std::string replaced(std::string text, char from, char to)
{
    std::replace(text.begin(), text.end(), from, to);
    return text;
}

} // namespace

MqttPublisher::MqttPublisher(const MqttSettings& settings, const std::vector<PublishedSensor>& sensors)
    : m_settings(settings), m_nodePrefix(replaced(settings.baseTopic, '/', '_') + '_')
{
    initialiseLibrary();
    for (const PublishedSensor& sensor : sensors)
        m_sensors[sensor.address] = {sensor.key, false};
    // A client id of its own per run: a broker drops the older of two
    // connections that share one.
    const std::string clientId = "thermo-rtu-" + std::to_string(::getpid());
    m_client = mosquitto_new(clientId.c_str(), true, this);
    if (m_client == nullptr)
        throw std::runtime_error("libmosquitto: cannot make a client");
    try {
        const std::string status = m_settings.baseTopic + "/status";
        check(mosquitto_will_set(m_client, status.c_str(), 7, kOffline, kQos, true), "MQTT last will");
        if (!m_settings.user.empty())
            check(mosquitto_username_pw_set(m_client, m_settings.user.c_str(), m_settings.password.c_str()),
                  "MQTT user");
        if (m_settings.tls)
            check(mosquitto_tls_set(m_client, nullptr, "/etc/ssl/certs", nullptr, nullptr, nullptr), "MQTT TLS");
        check(mosquitto_reconnect_delay_set(m_client, kFirstReconnectSeconds, kLongestReconnectSeconds, true),
              "MQTT reconnect delay");
        mosquitto_connect_callback_set(m_client, onConnect);
        mosquitto_disconnect_callback_set(m_client, onDisconnect);
        mosquitto_message_callback_set(m_client, onMessage);
        // A broker that does not answer now is tried again by the loop.
        mosquitto_connect_async(m_client, m_settings.host.c_str(), m_settings.port, kKeepAliveSeconds);
        check(mosquitto_loop_start(m_client), "MQTT network thread");
    } catch (...) {
        mosquitto_destroy(m_client);
        throw;
    }
}

MqttPublisher::~MqttPublisher()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_connected) {
            for (auto& [address, sensor] : m_sensors) {
                sensor.online = false;
                publishAvailability(sensor);
            }
            send(m_settings.baseTopic + "/status", kOffline, true);
        }
    }
    mosquitto_disconnect(m_client);
    mosquitto_loop_stop(m_client, false);
    mosquitto_destroy(m_client);
}

void MqttPublisher::readEnded(std::uint8_t address, const ReadingRecord& record, bool online)
{
    std::lock_guard lock(m_mutex);
    Sensor& sensor = m_sensors.at(address);
    Message state{topic(sensor, "state"), recordJsonLine(record)};
    if (m_connected) {
        send(state.topic, state.payload, false);
    } else {
        if (m_unsent.size() == kMaxUnsent) {
            m_unsent.pop_front();
            ++m_dropped;
        }
        m_unsent.push_back(std::move(state));
    }
    if (sensor.online != online) {
        sensor.online = online;
        if (m_connected)
            publishAvailability(sensor);
    }
}

void MqttPublisher::notRead(std::uint8_t address)
{
    std::lock_guard lock(m_mutex);
    Sensor& sensor = m_sensors.at(address);
    if (sensor.online) {
        sensor.online = false;
        if (m_connected)
            publishAvailability(sensor);
    }
}

std::vector<EmissivityCommand> MqttPublisher::takeCommands()
{
    std::lock_guard lock(m_mutex);
    return std::exchange(m_commands, {});
}

void MqttPublisher::commandOutcome(std::uint8_t address, const std::string& outcome)
{
    std::lock_guard lock(m_mutex);
    send(topic(m_sensors.at(address), "emissivity/result"), outcome, false);
}

std::uint64_t MqttPublisher::dropped() const
{
    std::lock_guard lock(m_mutex);
    return m_dropped;
}

void MqttPublisher::onConnect(mosquitto*, void* self, int result)
{
    if (result != 0)
        return;
    auto& publisher = *static_cast<MqttPublisher*>(self);
    std::lock_guard lock(publisher.m_mutex);
    publisher.m_connected = true;
    publisher.announce();
    while (!publisher.m_unsent.empty()) {
        publisher.send(publisher.m_unsent.front().topic, publisher.m_unsent.front().payload, false);
        publisher.m_unsent.pop_front();
    }
}

void MqttPublisher::onDisconnect(mosquitto*, void* self, int)
{
    auto& publisher = *static_cast<MqttPublisher*>(self);
    std::lock_guard lock(publisher.m_mutex);
    publisher.m_connected = false;
}

void MqttPublisher::onMessage(mosquitto*, void* self, const mosquitto_message* message)
{
    auto& publisher = *static_cast<MqttPublisher*>(self);
    const std::string topic = message->topic;
    const std::string payload(static_cast<const char*>(message->payload),
                              static_cast<std::size_t>(message->payloadlen));
    std::lock_guard lock(publisher.m_mutex);
    for (const auto& [address, sensor] : publisher.m_sensors) {
        if (topic == publisher.topic(sensor, "emissivity/set")) {
            publisher.m_commands.push_back({address, payload});
            return;
        }
    }
    if (!payload.empty())
        publisher.clearIfStale(topic);
}

// After each connection: the program online, each sensor's availability
// and discovery configs, and the subscriptions (a clean session keeps none).
void MqttPublisher::announce()
{
    send(m_settings.baseTopic + "/status", kOnline, true);
    for (const auto& [address, sensor] : m_sensors) {
        publishAvailability(sensor);
        if (!m_settings.discoveryPrefix.empty())
            discoveryConfigs(sensor);
    }
    const std::string commands = m_settings.baseTopic + "/+/emissivity/set";
    mosquitto_subscribe(m_client, nullptr, commands.c_str(), kQos);
    if (!m_settings.discoveryPrefix.empty()) {
        // The retained configs there, ours among them, come back at once.
        for (const char* component : {"sensor", "number"}) {
            const std::string configs = m_settings.discoveryPrefix + '/' + component + "/+/+/config";
            mosquitto_subscribe(m_client, nullptr, configs.c_str(), kQos);
        }
    }
}

// A retained config of ours (PREFIX/COMPONENT/<node prefix><key>/OBJECT/config)
// for a sensor no longer watched is cleared: an empty retained message
// removes the entity from Home Assistant and the config from the broker.
void MqttPublisher::clearIfStale(const std::string& topic)
{
    const std::string prefix = m_settings.discoveryPrefix + '/';
    if (topic.compare(0, prefix.size(), prefix) != 0)
        return;
    const std::size_t node = topic.find('/', prefix.size()) + 1;
    const std::size_t object = topic.find('/', node);
    if (node == 0 || object == std::string::npos || topic.compare(node, m_nodePrefix.size(), m_nodePrefix) != 0)
        return;
    const std::string key = topic.substr(node + m_nodePrefix.size(), object - node - m_nodePrefix.size());
    const bool watched =
        std::any_of(m_sensors.begin(), m_sensors.end(), [&](const auto& entry) { return entry.second.key == key; });
    const bool ours = std::any_of(std::begin(kEntities), std::end(kEntities), [&](const Entity& entity) {
        return topic.compare(object + 1, std::string::npos, std::string(entity.objectId) + "/config") == 0;
    });
    if (!watched && ours)
        send(topic, "", true);
}

std::string MqttPublisher::topic(const Sensor& sensor, const char* leaf) const
{
    return m_settings.baseTopic + '/' + sensor.key + '/' + leaf;
}

void MqttPublisher::send(const std::string& topic, const std::string& payload, bool retain)
{
    // QoS 1: libmosquitto keeps what it has taken until the broker
    // acknowledges it, across a reconnection.
    mosquitto_publish(m_client, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), kQos, retain);
}

void MqttPublisher::publishAvailability(const Sensor& sensor)
{
    send(topic(sensor, "availability"), sensor.online ? kOnline : kOffline, true);
}

void MqttPublisher::discoveryConfigs(const Sensor& sensor)
{
    const std::string node = m_nodePrefix + sensor.key;
    const std::string& base = m_settings.baseTopic;
    for (const Entity& entity : kEntities) {
        // Keys, names and topics hold letters, digits, '_', '-' and '/':
        // nothing to escape.
        std::string config = "{\"name\":\"" + std::string(entity.name) + "\",\"unique_id\":\"" + node + '_' +
                             entity.objectId + "\",\"state_topic\":\"" + topic(sensor, "state") +
                             "\",\"value_template\":\"{{ value_json." + entity.valueField + " }}\"";
        if (entity.temperature)
            config += ",\"device_class\":\"temperature\",\"state_class\":\"measurement\","
                      "\"unit_of_measurement\":\"\u00b0C\"";
        else
            config += ",\"command_topic\":\"" + topic(sensor, "emissivity/set") +
                      "\",\"min\":" + std::to_string(kLowestEmissivity) +
                      ",\"max\":" + std::to_string(kHighestEmissivity) + ",\"step\":1,\"mode\":\"box\"";
        config += ",\"availability\":[{\"topic\":\"" + base + "/status\"},{\"topic\":\"" +
                  topic(sensor, "availability") + "\"}],\"availability_mode\":\"all\",\"device\":{\"identifiers\":[\"" +
                  node + "\"],\"name\":\"" + sensor.key + "\",\"model\":\"Modbus RTU infrared temperature sensor\"}}";
        send(m_settings.discoveryPrefix + '/' + entity.component + '/' + node + '/' + entity.objectId + "/config",
             config, true);
    }
}

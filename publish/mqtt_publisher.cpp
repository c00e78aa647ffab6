#include "publish/mqtt_publisher.h"

#include "exchange/reading.h"
#include "exchange/sensor_registers.h"
#include "publish/mqtt_client.h"
#include "record/reading_formats.h"

#include "publish/mosquitto_library.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace {

constexpr int kQos = 1;
constexpr int kKeepAliveSeconds = 30;
// From a failed or lost connection's first try again to the longest wait.
constexpr std::chrono::milliseconds kFirstRetry{1000};
constexpr std::chrono::milliseconds kLongestRetry{30000};
// How often a wait looks whether the connector thread is done.
constexpr std::chrono::milliseconds kStartingLook{20};
// How long a connection may take from its start to the broker's answer.
constexpr std::chrono::seconds kConnectTime{10};
// How often the goodbye looks whether the broker has acknowledged all.
constexpr std::chrono::milliseconds kGoodbyeLook{5};

// Never less, whatever the round: a broker's or Home Assistant's own
// hiccups are not the sensor's.
constexpr std::chrono::seconds kShortestExpiry{10};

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

// Without commands the emissivity is only shown, as a sensor.
const char* componentOf(const Entity& entity, bool takesCommands)
{
    return entity.temperature || takesCommands ? entity.component : "sensor";
}

void check(int result, const char* what)
{
    if (result != MOSQ_ERR_SUCCESS)
        throw std::runtime_error(std::string(what) + ": " + mosquittoLibrary().strerror(result));
}

// libmosquitto's words as the middle of a sentence.
std::string asClause(std::string text)
{
    if (!text.empty() && text.back() == '.')
        text.pop_back();
    if (!text.empty())
        text.front() = static_cast<char>(std::tolower(static_cast<unsigned char>(text.front())));
    return text;
}

// What went wrong, in libmosquitto's words or the system's.
std::string errorText(int result)
{
    return asClause(result == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquittoLibrary().strerror(result));
}

// Why the broker refused a connection: "not authorised", say.
std::string refusalText(int code)
{
    std::string text = mosquittoLibrary().connack_string(code);
    const std::string refused = "Connection Refused: ";
    if (text.compare(0, refused.size(), refused) == 0)
        text.erase(0, refused.size());
    return asClause(text);
}

// Why a TLS connection's handshake refused the broker's certificate, in
// OpenSSL's words ("the broker's certificate is not trusted: unable to get
// local issuer certificate"); empty when it did not. libmosquitto reports
// only that the handshake failed, OpenSSL keeps the reason with the
// connection.
std::string certificateRefusal(mosquitto* client)
{
    const MosquittoLibrary& library = mosquittoLibrary();
    const void* ssl = library.ssl_get(client);
    if (ssl == nullptr || library.ssl_get_verify_result == nullptr || library.verify_cert_error_string == nullptr)
        return std::string();
    const long result = library.ssl_get_verify_result(ssl);
    constexpr long kVerified = 0; // OpenSSL's X509_V_OK
    if (result == kVerified)
        return std::string();
    return std::string("the broker's certificate is not trusted: ") + library.verify_cert_error_string(result);
}

std::string replaced(std::string text, char from, char to)
{
    std::replace(text.begin(), text.end(), from, to);
    return text;
}

} // namespace

std::chrono::seconds discoveryExpiry(std::chrono::milliseconds interval, std::chrono::milliseconds timeout)
{
    return std::max(kShortestExpiry, std::chrono::ceil<std::chrono::seconds>(3 * (interval + timeout)));
}

MqttPublisher::MqttPublisher(const MqttSettings& settings, const std::vector<PublishedSensor>& sensors, std::FILE* err)
    : m_settings(settings), m_nodePrefix(replaced(settings.baseTopic, '/', '_') + '_'),
      m_clientId(settings.clientId.empty() ? uniqueClientId(settings.baseTopic) : settings.clientId),
      m_listTopic(settings.baseTopic + "/discovery"), m_err(err), m_retry(kFirstRetry, kLongestRetry)
{
    for (const PublishedSensor& sensor : sensors) {
        m_sensors[sensor.address] = {sensor.key, false};
        if (m_settings.discoveryPrefix.empty())
            continue;
        for (const Entity& entity : kEntities)
            m_configList += '\n' + configTopic(m_sensors[sensor.address], componentOf(entity, m_settings.takesCommands),
                                              entity.objectId);
    }
    m_client = mosquittoLibrary().create(m_clientId.c_str(), true, this);
    if (m_client == nullptr)
        throw std::runtime_error("libmosquitto: cannot make a client");
    try {
        const std::string status = m_settings.baseTopic + "/status";
        check(mosquittoLibrary().will_set(m_client, status.c_str(), 7, kOffline, kQos, true), "MQTT last will");
        setAccess(m_client, m_settings);
    } catch (...) {
        mosquittoLibrary().destroy(m_client);
        throw;
    }
    mosquittoLibrary().connect_callback_set(m_client, onConnect);
    mosquittoLibrary().publish_callback_set(m_client, onPublish);
    mosquittoLibrary().message_callback_set(m_client, onMessage);
    mosquittoLibrary().log_callback_set(m_client, onLog);
    startConnecting();
}

MqttPublisher::~MqttPublisher()
{
    const Clock::time_point end = Clock::now() + kGoodbyeTime;
    // A connection on its way is given the time, so that a short run's
    // states reach the broker.
    while ((m_link == Link::Starting || m_link == Link::Connecting) && Clock::now() < end)
        waitFor(-1, kStartingLook);
    if (m_link == Link::Up)
        sayGoodbye(end);
    if (!m_unsent.empty())
        std::fprintf(m_err, "thermo-rtu-cli: MQTT: %zu readings never reached the broker, away at the end\n",
                     m_unsent.size());
    if (m_link == Link::Starting) {
        // A lookup stuck on the network keeps its thread, and with it the
        // client, past the program's end rather than hold the end up.
        if (m_started.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            m_connector.detach();
            return;
        }
        m_connector.join();
    }
    mosquittoLibrary().destroy(m_client);
}

// Offline for each sensor and the program, then, once the broker has
// acknowledged every state, a clean disconnection (the broker keeps its last
// will for a lost one); all of it unless the broker takes past `end`.
void MqttPublisher::sayGoodbye(Clock::time_point end)
{
    for (auto& [address, sensor] : m_sensors) {
        sensor.online = false;
        publishAvailability(sensor);
    }
    send(m_settings.baseTopic + "/status", kOffline, true);
    while (m_unacknowledged > 0 && m_link == Link::Up && Clock::now() < end)
        waitFor(-1, kGoodbyeLook);
    if (m_link != Link::Up || mosquittoLibrary().disconnect(m_client) != MOSQ_ERR_SUCCESS)
        return;
    while (mosquittoLibrary().socket(m_client) >= 0 && Clock::now() < end) {
        if (mosquittoLibrary().loop(m_client, 100, 1) != MOSQ_ERR_SUCCESS)
            break;
    }
}

void MqttPublisher::take(const Reading& reading)
{
    const auto address = static_cast<std::uint8_t>(reading.address);
    if (!reading.verdict()) {
        setOnline(address, false);
        return;
    }
    Sensor& sensor = m_sensors.at(address);
    Message state{topic(sensor, "state"), readingStateJson(reading)};
    if (m_link == Link::Up) {
        send(state.topic, state.payload, false);
    } else {
        if (m_unsent.size() == kMaxUnsent) {
            m_unsent.pop_front();
            ++m_dropped;
        }
        m_unsent.push_back(std::move(state));
    }
    serve();
}

void MqttPublisher::setOnline(std::uint8_t address, bool online)
{
    Sensor& sensor = m_sensors.at(address);
    if (sensor.online != online) {
        sensor.online = online;
        if (m_link == Link::Up)
            publishAvailability(sensor);
    }
    serve();
}

std::optional<EmissivityCommand> MqttPublisher::takeCommand()
{
    dropStaleCommands();
    if (m_commands.empty())
        return std::nullopt;
    EmissivityCommand command = std::move(m_commands.front());
    m_commands.pop_front();
    return command;
}

void MqttPublisher::commandCame(std::uint8_t address, const std::string& topic, std::string value, bool retained)
{
    // An empty message is how a retained one is cleared, not a value.
    if (value.empty())
        return;
    if (retained) {
        if (!m_retainedCommandSaid) {
            m_retainedCommandSaid = true;
            std::fprintf(m_err,
                         "thermo-rtu-cli: MQTT: %s: a retained command is not carried out, only one sent while "
                         "watch listens (an empty retained message clears it)\n",
                         topic.c_str());
        }
        return;
    }
    const auto waiting = std::find_if(m_commands.begin(), m_commands.end(),
                                      [&](const EmissivityCommand& command) { return command.address == address; });
    if (waiting != m_commands.end()) {
        dropCommand(*waiting, "not written: a newer value came first");
        m_commands.erase(waiting);
    }
    m_commands.push_back({address, std::move(value), Clock::now()});
}

void MqttPublisher::dropStaleCommands()
{
    const Clock::time_point now = Clock::now();
    while (!m_commands.empty() && now - m_commands.front().arrived > m_settings.commandLifetime) {
        dropCommand(m_commands.front(), "not written: it waited longer than " +
                                            std::to_string(m_settings.commandLifetime.count()) + " s for its turn");
        m_commands.pop_front();
    }
}

void MqttPublisher::dropCommand(const EmissivityCommand& command, const std::string& why)
{
    commandOutcome(command.address,
                   "{\"asked\":" + jsonString(command.value) + ",\"dropped\":" + jsonString(why) + '}');
}

void MqttPublisher::commandOutcome(std::uint8_t address, const std::string& outcome)
{
    // Commands come through the broker: it is there, unless it went away
    // since, and then the outcome has nobody to reach.
    if (m_link == Link::Up)
        send(topic(m_sensors.at(address), "emissivity/result"), outcome, false);
}

std::uint64_t MqttPublisher::dropped() const
{
    return m_dropped;
}

bool MqttPublisher::waitFor(int descriptor, std::chrono::milliseconds timeout)
{
    const Clock::time_point end = Clock::now() + timeout;
    for (;;) {
        serve();
        const Clock::time_point now = Clock::now();
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(std::max(end - now, Clock::duration::zero()));
        const auto sleep = std::min(left, idleTime());
        pollfd watched[2] = {{descriptor, POLLIN, 0}, {-1, POLLIN, 0}};
        if (m_link == Link::Connecting || m_link == Link::Up) {
            watched[1].fd = mosquittoLibrary().socket(m_client);
            if (mosquittoLibrary().want_write(m_client))
                watched[1].events |= POLLOUT;
        }
        const int ready = ::poll(watched, 2, static_cast<int>(sleep.count()));
        if (ready > 0 && (watched[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
            return true;
        // A connection refused on its way (TLS's above all, which libmosquitto
        // tries to write to again and again) hangs its socket up.
        if (ready > 0 && m_link == Link::Connecting && (watched[1].revents & (POLLHUP | POLLERR)) != 0)
            failed("cannot connect");
        if (ready < 0 && errno != EINTR)
            return false;
        if (Clock::now() >= end)
            return false;
    }
}

void MqttPublisher::serve()
{
    dropStaleCommands();
    switch (m_link) {
    case Link::Down:
        if (Clock::now() >= m_nextTry)
            startConnecting();
        return;
    case Link::Starting: {
        if (m_started.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            return;
        m_connector.join();
        const std::string failure = m_started.get();
        if (!failure.empty()) {
            failed("cannot connect: " + failure);
            return;
        }
        m_link = Link::Connecting;
        m_connectingSince = Clock::now();
        [[fallthrough]];
    }
    case Link::Connecting:
    case Link::Up: {
        // Reads what came, writes what waits, sends a keep-alive when due;
        // the broker's answer to the connection comes through onConnect.
        const int result = mosquittoLibrary().loop(m_client, 0, 1);
        if (m_link == Link::Down)
            return;
        if (result == MOSQ_ERR_SUCCESS) {
            if (m_link == Link::Connecting && Clock::now() - m_connectingSince > kConnectTime)
                failed("cannot connect: no answer within " + std::to_string(kConnectTime.count()) + " s");
            return;
        }
        // The system's error is gone by now (closing the socket), and
        // libmosquitto's "lost" covers what was never there.
        const bool systems = result == MOSQ_ERR_ERRNO || result == MOSQ_ERR_CONN_LOST;
        if (m_link == Link::Connecting)
            failed(systems ? "cannot connect" : "cannot connect: " + errorText(result));
        else
            failed(systems ? "the connection was lost" : errorText(result));
        return;
    }
    }
}

void MqttPublisher::startConnecting()
{
    std::promise<std::string> started;
    m_started = started.get_future();
    const bool first = !m_everStarted;
    m_link = Link::Starting;
    try {
        m_connector = std::thread([this, first, started = std::move(started)]() mutable {
            const int result = first ? mosquittoLibrary().connect_async(m_client, m_settings.host.c_str(),
                                                                        m_settings.port, kKeepAliveSeconds)
                                     : mosquittoLibrary().reconnect_async(m_client);
            // errno is this thread's.
            started.set_value(result == MOSQ_ERR_SUCCESS ? std::string() : errorText(result));
        });
        // The first try gives libmosquitto the broker's address, failed or not.
        m_everStarted = true;
    } catch (const std::system_error& refused) {
        // No thread to be had now (a process or memory limit): a try like
        // any other that failed.
        failed(std::string("cannot connect: no thread for it: ") + refused.what());
    }
}

void MqttPublisher::failed(const std::string& failure)
{
    const std::string why = m_certificateRefused.empty() ? failure : "cannot connect: " + m_certificateRefused;
    m_certificateRefused.clear();
    if (m_link == Link::Up || m_link == Link::Connecting)
        mosquittoLibrary().disconnect(m_client);
    m_link = Link::Down;
    const Backoff::Duration wait = m_retry.next();
    m_nextTry = Clock::now() + wait;
    m_problem = why + ", retrying in " + std::to_string(std::chrono::ceil<std::chrono::seconds>(wait).count()) + " s";
    if (!m_failureSaid) {
        m_failureSaid = true;
        std::fprintf(m_err,
                     "thermo-rtu-cli: MQTT: %s:%d: %s; tried again at growing intervals, the readings kept "
                     "meanwhile\n",
                     m_settings.host.c_str(), m_settings.port, why.c_str());
    }
}

std::chrono::milliseconds MqttPublisher::idleTime() const
{
    switch (m_link) {
    case Link::Down:
        return std::chrono::ceil<std::chrono::milliseconds>(
            std::max(m_nextTry - Clock::now(), Clock::duration::zero()));
    case Link::Starting:
        return kStartingLook;
    case Link::Connecting:
    case Link::Up:
        break;
    }
    // Often enough for a keep-alive to go out on time.
    return std::chrono::seconds(1);
}

void MqttPublisher::onConnect(mosquitto*, void* self, int result)
{
    auto& publisher = *static_cast<MqttPublisher*>(self);
    if (result != 0) {
        publisher.failed("the broker refused the connection: " + refusalText(result));
        return;
    }
    if (publisher.m_failureSaid)
        std::fprintf(publisher.m_err, "thermo-rtu-cli: MQTT: %s:%d: connected again\n",
                     publisher.m_settings.host.c_str(), publisher.m_settings.port);
    publisher.m_failureSaid = false;
    publisher.m_problem.clear();
    publisher.m_retry.reset();
    publisher.m_link = Link::Up;
    publisher.announce();
    while (!publisher.m_unsent.empty()) {
        publisher.send(publisher.m_unsent.front().topic, publisher.m_unsent.front().payload, false);
        publisher.m_unsent.pop_front();
    }
}

// libmosquitto says a TLS handshake failed only in its log, and closes the
// connection, OpenSSL's object with it, right after: the reason is asked for
// while the object is still there. Called on the thread that drives the
// client: the connector thread while the link is Starting, else the loop's.
void MqttPublisher::onLog(mosquitto* client, void* self, int level, const char*)
{
    auto& publisher = *static_cast<MqttPublisher*>(self);
    if (level == MOSQ_LOG_ERR && publisher.m_link != Link::Up && publisher.m_certificateRefused.empty())
        publisher.m_certificateRefused = certificateRefusal(client);
}

void MqttPublisher::onPublish(mosquitto*, void* self, int)
{
    auto& publisher = *static_cast<MqttPublisher*>(self);
    if (publisher.m_unacknowledged > 0)
        --publisher.m_unacknowledged;
}

void MqttPublisher::onMessage(mosquitto*, void* self, const mosquitto_message* message)
{
    auto& publisher = *static_cast<MqttPublisher*>(self);
    const std::string topic = message->topic;
    const std::string payload(static_cast<const char*>(message->payload),
                              static_cast<std::size_t>(message->payloadlen));
    for (const auto& [address, sensor] : publisher.m_sensors) {
        if (topic == publisher.topic(sensor, "emissivity/set")) {
            publisher.commandCame(address, topic, payload, message->retain);
            return;
        }
    }
    if (topic == publisher.m_listTopic)
        publisher.remembered(payload);
}

// After each connection: the program online, each sensor's availability
// and discovery configs, the subscriptions (a clean session keeps none), and
// the list of the configs published.
void MqttPublisher::announce()
{
    send(m_settings.baseTopic + "/status", kOnline, true);
    for (const auto& [address, sensor] : m_sensors) {
        publishAvailability(sensor);
        if (!m_settings.discoveryPrefix.empty())
            discoveryConfigs(sensor);
    }
    if (m_settings.takesCommands) {
        const std::string commands = m_settings.baseTopic + "/+/emissivity/set";
        mosquittoLibrary().subscribe(m_client, nullptr, commands.c_str(), kQos);
    }
    // The list a start before left comes back retained at once; the one
    // published next replaces it and comes back after it (the broker keeps
    // the order of one topic), so that one that does not come first was
    // not there. Without discovery the list is empty, and the configs of a
    // start with discovery are cleared.
    m_listMark = "published by " + m_clientId + " connection " + std::to_string(++m_connections);
    m_listSettled = false;
    mosquittoLibrary().subscribe(m_client, nullptr, m_listTopic.c_str(), kQos);
    send(m_listTopic, m_listMark + m_configList, true);
}

// A config on the list a start before left that is not on ours is cleared:
// an empty retained message removes the entity from Home Assistant and the
// config from the broker. Only what looks like a config is touched, however
// the list came to be there.
void MqttPublisher::remembered(const std::string& list)
{
    if (m_listSettled || list.empty())
        return;
    std::istringstream lines(list);
    std::string line;
    std::getline(lines, line);
    if (line == m_listMark) {
        m_listSettled = true;
        return;
    }
    const std::string ours = m_configList + '\n';
    const std::string ending = "/config";
    while (std::getline(lines, line)) {
        const bool config = line.size() > ending.size() &&
                            line.compare(line.size() - ending.size(), ending.size(), ending) == 0 &&
                            line.find_first_of("+#") == std::string::npos;
        if (config && ours.find('\n' + line + '\n') == std::string::npos)
            send(line, "", true);
    }
}

std::string MqttPublisher::topic(const Sensor& sensor, const char* leaf) const
{
    return m_settings.baseTopic + '/' + sensor.key + '/' + leaf;
}

void MqttPublisher::send(const std::string& topic, const std::string& payload, bool retain)
{
    // QoS 1: libmosquitto keeps what it has taken until the broker
    // acknowledges it, across a reconnection.
    // An id means libmosquitto took it, even when the write failed.
    int id = 0;
    mosquittoLibrary().publish(m_client, &id, topic.c_str(), static_cast<int>(payload.size()), payload.data(), kQos,
                               retain);
    if (id != 0)
        ++m_unacknowledged;
}

void MqttPublisher::publishAvailability(const Sensor& sensor)
{
    send(topic(sensor, "availability"), sensor.online ? kOnline : kOffline, true);
}

std::string MqttPublisher::configTopic(const Sensor& sensor, const char* component, const char* objectId) const
{
    return m_settings.discoveryPrefix + '/' + component + '/' + m_nodePrefix + sensor.key + '/' + objectId + "/config";
}

void MqttPublisher::discoveryConfigs(const Sensor& sensor)
{
    const std::string node = m_nodePrefix + sensor.key;
    const std::string& base = m_settings.baseTopic;
    for (const Entity& entity : kEntities) {
        std::string config =
            "{\"name\":" + jsonString(entity.name) + ",\"unique_id\":" + jsonString(node + '_' + entity.objectId) +
            ",\"state_topic\":" + jsonString(topic(sensor, "state")) +
            ",\"value_template\":" + jsonString(std::string("{{ value_json.") + entity.valueField + " }}");
        if (entity.temperature) {
            config += ",\"device_class\":\"temperature\",\"state_class\":\"measurement\","
                      "\"unit_of_measurement\":\"\u00b0C\"";
            // Home Assistant's number takes no expiry; the emissivity is
            // read with the temperatures anyway.
            if (m_settings.expireAfter.count() > 0)
                config += ",\"expire_after\":" + std::to_string(m_settings.expireAfter.count());
        } else if (m_settings.takesCommands) {
            config += ",\"command_topic\":" + jsonString(topic(sensor, "emissivity/set")) +
                      ",\"min\":" + std::to_string(kLowestEmissivity) +
                      ",\"max\":" + std::to_string(kHighestEmissivity) + ",\"step\":1,\"mode\":\"box\"";
        }
        config += ",\"availability\":[{\"topic\":" + jsonString(base + "/status") +
                  "},{\"topic\":" + jsonString(topic(sensor, "availability")) +
                  "}],\"availability_mode\":\"all\",\"device\":{\"identifiers\":[" + jsonString(node) +
                  "],\"name\":" + jsonString(sensor.key) + ",\"model\":\"Modbus RTU infrared temperature sensor\"}}";
        send(configTopic(sensor, componentOf(entity, m_settings.takesCommands), entity.objectId), config, true);
    }
}

#pragma once

#include "exchange/reading_sink.h"
#include "publish/backoff.h"
#include "publish/mqtt_settings.h"
#include "publish/published_sensor.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct mosquitto;
struct mosquitto_message;

// How long a temperature stays current: three rounds (each an interval and a
// timeout), never under 10 s, in whole seconds rounded up.
std::chrono::seconds discoveryExpiry(std::chrono::milliseconds interval, std::chrono::milliseconds timeout);

// A value that arrived on a sensor's emissivity command topic.
struct EmissivityCommand {
    std::uint8_t address = 0;
    std::string value; // as sent
    std::chrono::steady_clock::time_point arrived;
};

// Readings to an MQTT broker with libmosquitto: per sensor a JSON state
// message (the JSON lines' fields) on BASE/<sensor>/state and its
// availability on BASE/<sensor>/availability; the program's own on
// BASE/status, "offline" being its last will. With a discovery prefix,
// Home Assistant's retained configs put TO, TA and the emissivity (a number
// with a command topic; a sensor when the settings take no commands) under
// one device per sensor. The topics of the
// configs published are remembered in a retained list of the base's own,
// BASE/discovery, so that the next start clears those it no longer
// publishes, and nothing that another base published.
//
// The connection is kept by the read loop's own thread, without a network
// thread of libmosquitto's: a state is written to the broker's socket as it
// is published, and what the broker sends (acknowledgements, commands) is
// taken whenever the loop publishes or waits (waitFor). A network thread
// would have to be woken, and would wake again for each acknowledgement,
// for every read. Only the name lookup and the start of a connection, which
// may block for seconds on an unwell network, run on a thread of their own,
// while the loop leaves the client alone. A connection that fails or is
// lost is tried again at growing intervals; states the broker could not
// take wait here meanwhile, the oldest dropped first beyond kMaxUnsent.
// Commands wait for takeCommand(), so that the read loop writes them
// between its reads, one at a time. A command is an order only when it is
// sent while the program listens: a retained one, which the broker hands to
// every new subscription however old, is ignored (said once). A sensor's
// newer command replaces the one still waiting, and a command that has
// waited longer than the settings' lifetime (a silent sensor's turn, a lost
// port) is dropped; either outcome is published as the command's result.
class MqttPublisher : public ReadingSink {
public:
    static constexpr std::size_t kMaxUnsent = 10000;
    static constexpr std::chrono::seconds kGoodbyeTime{2};

    // Starts connecting (a broker that is not there yet is tried again);
    // a connection that fails or is lost is said on `err` once until the
    // next connection. Throws std::runtime_error for settings libmosquitto
    // refuses.
    MqttPublisher(const MqttSettings& settings, const std::vector<PublishedSensor>& sensors, std::FILE* err);
    // Says the program and its sensors are offline, then disconnects,
    // waiting at most kGoodbyeTime for the broker to take it.
    ~MqttPublisher();

    MqttPublisher(const MqttPublisher&) = delete;
    MqttPublisher& operator=(const MqttPublisher&) = delete;

    // A read's state goes to the sensor's state topic; a read not made
    // (offline, or the port lost) says the sensor is offline.
    void take(const Reading& reading) override;
    // Whether the sensor at `address` counts as answering, after its read:
    // its availability, published when it changes.
    void setOnline(std::uint8_t address, bool online);

    // The oldest command waiting, if any.
    std::optional<EmissivityCommand> takeCommand();
    // Publishes the outcome of a command (a JSON object) on the sensor's
    // BASE/<sensor>/emissivity/result.
    void commandOutcome(std::uint8_t address, const std::string& outcome);

    // States dropped since the start because the broker was away too long.
    std::uint64_t dropped() const;

    // What is wrong with the connection now, for a service's status:
    // "the broker refused the connection: not authorised, retrying in 30 s";
    // empty while connected, and before the first failure.
    const std::string& problem() const { return m_problem; }

    // Keeps the connection (what the broker sent, acknowledgements,
    // keep-alives, a new try after a failure) until `descriptor` is readable
    // or `timeout` has passed; a negative descriptor is none. True when it
    // became readable.
    bool waitFor(int descriptor, std::chrono::milliseconds timeout);

private:
    using Clock = std::chrono::steady_clock;
    // Down: waiting for the next try. Starting: the connector thread looks
    // the broker up and starts the connection; nothing else touches the
    // client meanwhile. Connecting: waiting for the broker's answer. Up: it
    // took the connection.
    enum class Link { Down, Starting, Connecting, Up };

    struct Sensor {
        std::string key;
        bool online = false;
    };
    struct Message {
        std::string topic;
        std::string payload;
    };

    static void onConnect(mosquitto* client, void* self, int result);
    static void onPublish(mosquitto* client, void* self, int messageId);
    static void onMessage(mosquitto* client, void* self, const mosquitto_message* message);
    static void onLog(mosquitto* client, void* self, int level, const char* text);

    // Without waiting: what the socket has or takes, and the link's next step.
    void serve();
    void startConnecting();
    void failed(const std::string& why);
    // How long waitFor may sleep before serve() has something to do.
    std::chrono::milliseconds idleTime() const;
    void sayGoodbye(Clock::time_point end);

    void commandCame(std::uint8_t address, const std::string& topic, std::string value, bool retained);
    void dropStaleCommands();
    void dropCommand(const EmissivityCommand& command, const std::string& why);

    void announce();
    // The retained list of configs published before, or this connection's
    // own list coming back.
    void remembered(const std::string& list);
    std::string topic(const Sensor& sensor, const char* leaf) const;
    void send(const std::string& topic, const std::string& payload, bool retain);
    void publishAvailability(const Sensor& sensor);
    void discoveryConfigs(const Sensor& sensor);
    std::string configTopic(const Sensor& sensor, const char* component, const char* objectId) const;

    const MqttSettings m_settings;
    // Home Assistant's node id prefix: the base topic with '/' as '_'.
    const std::string m_nodePrefix;
    const std::string m_clientId;
    const std::string m_listTopic;
    // The config topics published, one a line, after a first line that
    // tells this connection's list from the one a start before left.
    std::string m_listMark;
    std::string m_configList;
    unsigned m_connections = 0;
    // Whether this connection's list came back: what comes on the list
    // topic after it is nothing to act on.
    bool m_listSettled = false;
    std::FILE* m_err;
    mosquitto* m_client = nullptr;

    Link m_link = Link::Down;
    // Whether libmosquitto has the broker's address (a first try was started).
    bool m_everStarted = false;
    // Whether a failure has been said since the last connection.
    bool m_failureSaid = false;
    std::string m_problem;
    // Why the handshake of the connection on its way refused the broker's
    // certificate, once libmosquitto has said that it failed.
    std::string m_certificateRefused;
    Backoff m_retry;
    Clock::time_point m_nextTry;
    Clock::time_point m_connectingSince;
    std::thread m_connector;
    std::future<std::string> m_started; // empty, or why it could not start

    std::map<std::uint8_t, Sensor> m_sensors;
    std::deque<Message> m_unsent;
    // States and availabilities libmosquitto took that the broker has not
    // acknowledged yet, for the goodbye to wait for.
    std::size_t m_unacknowledged = 0;
    std::uint64_t m_dropped = 0;
    // Oldest first, at most one a sensor.
    std::deque<EmissivityCommand> m_commands;
    bool m_retainedCommandSaid = false;
};

#pragma once

#include "publish/published_sensor.h"

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

struct ReadingRecord;
struct mosquitto;
struct mosquitto_message;

// Where and as whom to publish.
struct MqttSettings {
    std::string host;
    int port = 1883;
    bool tls = false; // mqtts://: the system's CA certificates
    std::string user; // empty: none
    std::string password;
    std::string baseTopic = "thermo-rtu";
    std::string discoveryPrefix; // Home Assistant's; empty: no discovery
};

// A value that arrived on a sensor's emissivity command topic.
struct EmissivityCommand {
    std::uint8_t address = 0;
    std::string value; // as sent
};

// Readings to an MQTT broker with libmosquitto: per sensor a JSON state
// message (the JSON lines' fields) on BASE/<sensor>/state and its
// availability on BASE/<sensor>/availability; the program's own on
// BASE/status, "offline" being its last will. With a discovery prefix,
// Home Assistant's retained configs put TO, TA and the emissivity (a number
// with a command topic) under one device per sensor, and the configs of
// sensors no longer watched are cleared.
//
// libmosquitto's thread keeps the connection, reconnecting at growing
// intervals; states the broker could not take wait here, the oldest dropped
// first beyond kMaxUnsent. The read loop calls everything else; commands
// arriving on libmosquitto's thread wait for takeCommands(), so that the
// read loop writes them between its reads. m_mutex guards what both threads
// touch.
class MqttPublisher {
public:
    static constexpr std::size_t kMaxUnsent = 10000;
    // The emissivities a command may set, as Home Assistant offers them.
    static constexpr int kLowestEmissivity = 1;
    static constexpr int kHighestEmissivity = 100;

    // Starts connecting (in the background: a broker that is not there yet
    // is tried again). Throws std::runtime_error for settings libmosquitto
    // refuses.
    MqttPublisher(const MqttSettings& settings, const std::vector<PublishedSensor>& sensors);
    // Says the program and its sensors are offline, then disconnects.
    ~MqttPublisher();

    MqttPublisher(const MqttPublisher&) = delete;
    MqttPublisher& operator=(const MqttPublisher&) = delete;

    // A read of the sensor at `address` ended; `online` says whether it
    // counts as answering.
    void readEnded(std::uint8_t address, const ReadingRecord& record, bool online);
    // The sensor at `address` was not read: offline, or the port lost.
    void notRead(std::uint8_t address);

    // The emissivity commands that came since the last call, in order.
    std::vector<EmissivityCommand> takeCommands();
    // Publishes the outcome of a command (a JSON object) on the sensor's
    // BASE/<sensor>/emissivity/result.
    void commandOutcome(std::uint8_t address, const std::string& outcome);

    // States dropped since the start because the broker was away too long.
    std::uint64_t dropped() const;

private:
    struct Sensor {
        std::string key;
        bool online = false;
    };
    struct Message {
        std::string topic;
        std::string payload;
    };

    static void onConnect(mosquitto* client, void* self, int result);
    static void onDisconnect(mosquitto* client, void* self, int result);
    static void onMessage(mosquitto* client, void* self, const mosquitto_message* message);

    void announce();
    void clearIfStale(const std::string& topic);
    std::string topic(const Sensor& sensor, const char* leaf) const;
    void send(const std::string& topic, const std::string& payload, bool retain);
    void publishAvailability(const Sensor& sensor);
    void discoveryConfigs(const Sensor& sensor);

    const MqttSettings m_settings;
    // Home Assistant's node id prefix: the base topic with '/' as '_'.
    const std::string m_nodePrefix;
    mosquitto* m_client = nullptr;

    mutable std::mutex m_mutex;
    std::map<std::uint8_t, Sensor> m_sensors;
    bool m_connected = false;
    std::deque<Message> m_unsent;
    std::uint64_t m_dropped = 0;
    std::vector<EmissivityCommand> m_commands;
};

#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "exchange/reading_sink.h"
#include "publish/mqtt_publisher.h"
#include "publish/published_sensor.h"

struct CliOptions;
class Master;
class MetricsExporter;
class StopSignals;
struct MqttSettings;

// Refuses a base topic another watch is online under (std::runtime_error, a
// usage error), before anything is published; a broker that cannot be asked
// is said on `err` and the start goes on. WatchPublishers' constructor does
// this itself.
void refuseTakenBase(const MqttSettings& settings, std::FILE* err);

// Where watch hands each read besides its output: the monitoring systems its
// options name (--metrics, --mqtt). Each is started before the first read and
// stopped with watch.
class WatchPublishers : public ReadingSink {
public:
    // Serves the metrics `options` asks for, saying on `err` where, reads
    // what the broker's connection needs (the credentials) and refuses a base
    // another watch is online under; throws std::runtime_error naming what
    // could not start or be read. Made before the port is opened, so that
    // these are said first.
    WatchPublishers(const CliOptions& options, std::FILE* err);
    // Starts the broker's connection, once the port is open; throws
    // std::runtime_error for settings libmosquitto refuses.
    void connect();
    // Says on `err` how many readings the broker never got, if any.
    ~WatchPublishers();

    WatchPublishers(const WatchPublishers&) = delete;
    WatchPublishers& operator=(const WatchPublishers&) = delete;

    // To each monitoring system: a read, or one not made (offline, or the
    // port lost).
    void take(const Reading& reading) override;
    // After a read of the sensor at `address`: whether watch counts it as
    // answering.
    void sensorOnline(std::uint8_t address, bool online);

    // What is wrong now with the monitoring systems, for a service's status:
    // "MQTT: the broker refused the connection: not authorised, retrying in
    // 30 s"; empty when nothing is.
    std::string problem() const;

    // Waits up to `milliseconds` for a stop, as StopSignals::waitFor does,
    // keeping the broker's connection meanwhile; true when a stop came.
    bool waitFor(StopSignals& stops, long long milliseconds);

    // Carries out the oldest emissivity command waiting from the broker, if
    // any, on `master` between two reads, as `emissivity VALUE` does
    // (written, then read back), and publishes its outcome. One a round, so
    // that commands to a silent sensor cost the others one timeout at most.
    void serveCommand(Master& master);

private:
    std::FILE* m_err;
    std::vector<PublishedSensor> m_sensors;
    std::optional<MqttSettings> m_mqttSettings;
    std::unique_ptr<MetricsExporter> m_metrics;
    std::unique_ptr<MqttPublisher> m_mqtt;
};

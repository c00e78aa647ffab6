#pragma once

#include "exchange/reading_sink.h"
#include "publish/published_sensor.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// An HTTP endpoint (/metrics) for a Prometheus server to scrape, served by
// prometheus-cpp's own threads: per sensor, labelled by address and sensor,
// the values of its last read, whether that read was good (up), when the
// last good one was, reads by verdict and their turnarounds. A sensor's
// values are there only while its last read brought them, so that a graph
// shows the gap while it does not answer.
//
// The read loop calls it; the metrics are prometheus-cpp's, safe to change
// while a scrape reads them.
class MetricsExporter : public ReadingSink {
public:
    // The port Prometheus's exporters do not use (their range, 9100-9999,
    // is all given out).
    static constexpr std::uint16_t kDefaultPort = 10502;

    // Listens on `endpoint`, "HOST:PORT" ("127.0.0.1:10502", "[::]:0" for a
    // port of the system's choosing); throws std::runtime_error when it
    // cannot.
    MetricsExporter(const std::string& endpoint, const std::vector<PublishedSensor>& sensors);
    ~MetricsExporter();

    MetricsExporter(const MetricsExporter&) = delete;
    MetricsExporter& operator=(const MetricsExporter&) = delete;

    // The port it listens on.
    std::uint16_t port() const;

    // A read counts by its verdict and sets the sensor's values to what it
    // brought; a read not made (the sensor counts as offline, or the port is
    // lost) sets it down and its values absent.
    void take(const Reading& reading) override;

private:
    class Metrics;
    std::unique_ptr<Metrics> m_metrics;
};

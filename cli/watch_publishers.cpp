#include "cli/watch_publishers.h"

#include "cli/cli_options.h"
#include "publish/metrics_exporter.h"

#include <stdexcept>
#include <vector>

WatchPublishers::WatchPublishers(const CliOptions& options, std::FILE* err)
{
    if (!options.metricsEndpoint.empty()) {
        std::vector<PublishedSensor> sensors;
        for (const WatchedSensor& sensor : options.sensors)
            sensors.push_back({sensor.address, sensorKey(sensor.address, sensor.name)});
        try {
            m_metrics = std::make_unique<MetricsExporter>(options.metricsEndpoint, sensors);
        } catch (const std::exception& failure) {
            throw std::runtime_error("--metrics: cannot listen on " + options.metricsEndpoint + " (" + failure.what() +
                                     ")");
        }
        // With port 0 the system chose one: a service manager's log or a
        // test reads it here.
        const std::string& endpoint = options.metricsEndpoint;
        std::fprintf(err, "thermo-rtu-cli: metrics on http://%s:%u/metrics\n",
                     endpoint.substr(0, endpoint.rfind(':')).c_str(), unsigned{m_metrics->port()});
    }
}

WatchPublishers::~WatchPublishers() = default;

void WatchPublishers::readEnded(const WatchedSensor& sensor, const ReadingRecord& record, const Verdict& verdict)
{
    if (m_metrics)
        m_metrics->readEnded(sensor.address, record, verdict);
}

void WatchPublishers::notRead(const WatchedSensor& sensor)
{
    if (m_metrics)
        m_metrics->notRead(sensor.address);
}

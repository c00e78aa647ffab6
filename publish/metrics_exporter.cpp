/*
 * Keeps one set of Prometheus series per sensor and serves them over HTTP. The constructor starts
 * the server and enters the sensors; after that each reading passes through take, which sends it
 * one of two ways by whether it has a verdict. Both ways find the sensor's entry by address, so a
 * reading must come from a sensor named at construction. Gauges whose value can be missing go
 * through OptionalGauge, which takes the series out rather than leave an old number standing. When
 * the server cannot start, a trial bind finds the reason for the exception.
 */
#include "publish/metrics_exporter.h"

#include "exchange/reading.h"
#include "exchange/verdict.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <prometheus/counter.h>
#include <prometheus/exposer.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>

namespace {

using prometheus::Counter;
using prometheus::Family;
using prometheus::Gauge;
using prometheus::Histogram;
using prometheus::Labels;

// From a quick answer on a fast line to the longest timeout worth waiting;
// an answer at 9600 bit/s takes about 26 ms.
const Histogram::BucketBoundaries kTurnaroundBuckets{0.005, 0.01, 0.02, 0.03, 0.05, 0.1, 0.2, 0.5, 1, 2, 5};

double celsius(std::int32_t hundredths)
{
    // Divides by a double to keep the fraction: 2345 becomes 23.45, where an integer division
    // would give 23.
    return hundredths / 100.0;
}

// A gauge of one sensor that is there only while it has a value.
class OptionalGauge {
public:
    OptionalGauge(Family<Gauge>& family, Labels labels) : m_family(family), m_labels(std::move(labels)) {}

    void set(std::optional<double> value)
    {
        if (!value) {
            // Remove destroys the gauge, so the pointer must be cleared with it; a second call
            // without a value then does nothing.
            if (m_gauge != nullptr)
                m_family.Remove(m_gauge);
            m_gauge = nullptr;
            return;
        }
        // Added at the first value, and again at the first value after a gap; in between, later
        // values go to the same gauge.
        if (m_gauge == nullptr)
            m_gauge = &m_family.Add(m_labels);
        m_gauge->Set(*value);
    }

private:
    Family<Gauge>& m_family;
    Labels m_labels;
    Gauge* m_gauge = nullptr;
};

// Why nothing can listen on `endpoint` ("HOST:PORT", an IPv6 host in
// brackets), in the system's words ("address already in use"): the embedded
// server's own error says only that it could not start. Found by trying the
// same bind on a socket of its own.
std::string listenFailure(const std::string& endpoint)
{
    // The last colon parts host and port, since an IPv6 host has colons of its own: "[::1]:9000"
    // gives "[::1]" and "9000", and the host loses its brackets below because getaddrinfo takes it
    // bare.
    const std::size_t colon = endpoint.rfind(':');
    std::string host = endpoint.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    const std::string port = endpoint.substr(colon + 1);
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    const int lookup = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (lookup != 0)
        return std::string("cannot look the address up: ") + ::gai_strerror(lookup);
    std::string why = "cannot listen there";
    // Only the first address found is tried.
    const int probe = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
    if (probe >= 0) {
        // Without this, closed connections of an earlier run still in TIME_WAIT could fail the
        // bind and give a misleading reason.
        const int reuse = 1;
        ::setsockopt(probe, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
        if (::bind(probe, found->ai_addr, found->ai_addrlen) != 0 || ::listen(probe, 1) != 0) {
            // Copied before close, which may change errno.
            why = std::strerror(errno);
            if (!why.empty())
                why.front() = static_cast<char>(std::tolower(static_cast<unsigned char>(why.front())));
        }
        ::close(probe);
    }
    ::freeaddrinfo(found);
    // Still the general text when no socket could be made or the trial bind and listen went
    // through.
    return why;
}

} // namespace

// Owns the registry, the metric families, the sensors' entries and the server. Members are built
// in the order they are declared and destroyed in reverse, and both orders matter here.
class MetricsExporter::Metrics {
public:
    explicit Metrics(const std::string& endpoint) : m_exposer(endpoint, 1)
    {
        // Scrapes find these families only from here on; the exposer is already listening by then.
        m_exposer.RegisterCollectable(m_registry);
    }

    void add(const PublishedSensor& sensor)
    {
        const Labels labels{{"address", std::to_string(sensor.address)}, {"sensor", sensor.key}};
        // The up gauge and the turnaround histogram are added at once, so they show before any
        // read; the other gauges get only their family and wait for a value. An address already
        // entered keeps its first entry.
        Sensor& metrics =
            m_sensors
                .try_emplace(sensor.address, labels, m_objectTemperature, m_ambientTemperature, m_emissivity,
                             m_up.Add(labels), m_lastSuccess, m_turnaround.Add(labels, kTurnaroundBuckets))
                .first->second;
        // Down until the first good read.
        metrics.up.Set(0);
    }

    // Records a read that was made, good or bad. The gauges follow what the reading holds, not the
    // verdict: a value it lacks takes its series away.
    void readEnded(const Reading& reading, const Verdict& verdict)
    {
        // Throws std::out_of_range for an address that was not entered by add.
        Sensor& sensor = m_sensors.at(static_cast<std::uint8_t>(reading.address));
        Labels labels = sensor.labels;
        labels.emplace("verdict", countedVerdictText(verdict));
        // Add gives back the existing counter when the labels are the same, so a verdict's series
        // starts with its first read and counts on from there.
        m_reads.Add(labels).Increment();
        // Observed in seconds: 26 ms is 0.026 and falls in the bucket up to 0.03. A read without a
        // turnaround leaves the histogram alone.
        if (reading.turnaround)
            sensor.turnaround.Observe(std::chrono::duration<double>(*reading.turnaround).count());
        const bool ok = verdict.kind == Verdict::Kind::Ok;
        sensor.up.Set(ok ? 1 : 0);
        sensor.objectTemperature.set(reading.objectTemperature ? std::optional(celsius(*reading.objectTemperature))
                                                               : std::nullopt);
        sensor.ambientTemperature.set(reading.ambientTemperature ? std::optional(celsius(*reading.ambientTemperature))
                                                                 : std::nullopt);
        sensor.emissivity.set(reading.emissivity ? std::optional<double>(*reading.emissivity) : std::nullopt);
        // A failed read leaves the old time standing, so that its age shows how long the sensor
        // has been failing.
        if (ok)
            sensor.lastSuccess.set(std::chrono::duration<double>(reading.time.time_since_epoch()).count());
    }

    // Takes the sensor down without counting a read or observing a turnaround; the time of the
    // last success stays.
    void notRead(std::uint8_t address)
    {
        Sensor& sensor = m_sensors.at(address);
        sensor.up.Set(0);
        sensor.objectTemperature.set(std::nullopt);
        sensor.ambientTemperature.set(std::nullopt);
        sensor.emissivity.set(std::nullopt);
    }

    std::uint16_t port() const
    {
        // With port 0 in the endpoint this is the port the system picked; 0 here means that the
        // server reports none.
        const std::vector<int> ports = m_exposer.GetListeningPorts();
        return ports.empty() ? 0 : static_cast<std::uint16_t>(ports.front());
    }

private:
    // One sensor's handles into the shared families. The references stay good because up and
    // turnaround are never removed from theirs.
    struct Sensor {
        Sensor(Labels labels_, Family<Gauge>& object, Family<Gauge>& ambient, Family<Gauge>& emissivity_, Gauge& up_,
               Family<Gauge>& lastSuccess_, Histogram& turnaround_)
            : labels(labels_), objectTemperature(object, labels_), ambientTemperature(ambient, labels_),
              emissivity(emissivity_, labels_), up(up_), lastSuccess(lastSuccess_, labels_), turnaround(turnaround_)
        {
        }

        // Kept so that readEnded can add the verdict to a copy.
        Labels labels;
        OptionalGauge objectTemperature;
        OptionalGauge ambientTemperature;
        OptionalGauge emissivity;
        Gauge& up;
        // None until the first good read.
        OptionalGauge lastSuccess;
        Histogram& turnaround;
    };

    // The registry outlives the exposer, which reads it on its own thread.
    std::shared_ptr<prometheus::Registry> m_registry = std::make_shared<prometheus::Registry>();
    // Each family registers itself in m_registry, which must therefore be declared before them
    // all.
    Family<Gauge>& m_objectTemperature = prometheus::BuildGauge()
                                             .Name("thermo_rtu_object_temperature_celsius")
                                             .Help("Object temperature TO of the last read, while it was good")
                                             .Register(*m_registry);
    Family<Gauge>& m_ambientTemperature = prometheus::BuildGauge()
                                              .Name("thermo_rtu_ambient_temperature_celsius")
                                              .Help("Ambient temperature TA of the last read, while it was good")
                                              .Register(*m_registry);
    Family<Gauge>& m_emissivity =
        prometheus::BuildGauge()
            .Name("thermo_rtu_emissivity")
            .Help("Emissivity as the sensor holds it (register 2), while the last read was good")
            .Register(*m_registry);
    Family<Gauge>& m_up = prometheus::BuildGauge()
                              .Name("thermo_rtu_up")
                              .Help("1 when the sensor's last read was good, else 0")
                              .Register(*m_registry);
    Family<Gauge>& m_lastSuccess = prometheus::BuildGauge()
                                       .Name("thermo_rtu_last_success_timestamp_seconds")
                                       .Help("When the sensor's last good read began, in seconds since the epoch")
                                       .Register(*m_registry);
    Family<Counter>& m_reads = prometheus::BuildCounter()
                                   .Name("thermo_rtu_reads_total")
                                   .Help("Reads of the sensor, by verdict")
                                   .Register(*m_registry);
    Family<Histogram>& m_turnaround = prometheus::BuildHistogram()
                                          .Name("thermo_rtu_turnaround_seconds")
                                          .Help("From a request's write to its answer's last byte")
                                          .Register(*m_registry);
    std::map<std::uint8_t, Sensor> m_sensors;
    // Declared last, so that it is destroyed first: the server stops before the entries and the
    // registry go.
    prometheus::Exposer m_exposer;
};

MetricsExporter::MetricsExporter(const std::string& endpoint, const std::vector<PublishedSensor>& sensors)
{
    try {
        m_metrics = std::make_unique<Metrics>(endpoint);
    } catch (const std::exception&) {
        throw std::runtime_error(endpoint + ": " + listenFailure(endpoint));
    }
    for (const PublishedSensor& sensor : sensors)
        m_metrics->add(sensor);
}

// Defaulted here, where Metrics is complete, as unique_ptr needs to delete it.
MetricsExporter::~MetricsExporter() = default;

std::uint16_t MetricsExporter::port() const
{
    return m_metrics->port();
}

void MetricsExporter::take(const Reading& reading)
{
    // No verdict means that no read was made.
    if (const Verdict* verdict = reading.verdict())
        m_metrics->readEnded(reading, *verdict);
    else
        m_metrics->notRead(static_cast<std::uint8_t>(reading.address));
}

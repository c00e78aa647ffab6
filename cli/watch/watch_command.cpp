// watch: reads registers 0-4 of every sensor on the line once a round, on a
// fixed schedule, one line a read, and a summary per sensor at the end. It is
// made to run unattended: a sensor that stops answering costs the others
// little, and a port that goes away is waited for.

#include "cli/commands.h"
#include "cli/served_bus.h"
#include "cli/watch/kept_port.h"
#include "cli/watch/line_output.h"
#include "cli/watch/reading_lines.h"
#include "cli/watch/sensor_health.h"
#include "cli/watch/service_notify.h"
#include "cli/watch/watch_publishers.h"
#include "cli/watch/watch_summary.h"
#include "publish/backoff.h"

#include "exchange/reading.h"
#include "exchange/request.h"
#include "exchange/sensor_registers.h"
#include "publish/published_sensor.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <vector>

namespace {

// From a try to open a lost port again to the next.
constexpr Backoff::Duration kFirstReopen{500};
constexpr Backoff::Duration kLongestReopen{10000};

// With --serve: the longest the clients have the bus before the broker's
// connection is looked after again.
constexpr std::chrono::milliseconds kServeSlice{200};

struct Sensor {
    WatchedSensor id;
    // What names it in topics, labels and tags.
    std::string key;
    std::vector<std::uint8_t> request;
    SensorHealth health;
    MasterClock::time_point offlineSince;
    WatchSummary summary;
};

std::string sensorLabel(const WatchedSensor& sensor)
{
    return ::sensorLabel(sensor.address, sensor.name);
}

std::string secondsText(MasterClock::duration duration)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", std::chrono::duration<double>(duration).count());
    return text;
}

// " (/dev/ttyUSB1)" when `path` is a link, such as /dev/serial/by-id/...,
// to the device it leads to now.
std::string deviceBehind(const std::string& path)
{
    std::error_code error;
    const std::filesystem::path device = std::filesystem::canonical(path, error);
    return error || device == path ? std::string() : " (" + device.string() + ")";
}

// The read loop. Each round reads every sensor once, in the order given,
// each read keeping the line's silence before its request (Master). A
// sensor gone offline gets a line saying so instead, except in the rounds
// its try falls in: then it is read after the others, so that the timeout a
// silent sensor costs delays none of them. While the port is lost, every
// read gets a "port lost" line, and the port is tried at growing intervals
// in between. Run as a service, it tells the manager when it is ready, what
// is wrong now, and that the loop is alive (ServiceNotify).
class Watch {
public:
    Watch(const CliOptions& options, KeptPort& port, StopSignals& stops, LineOutput& output, std::FILE* err,
          WatchPublishers& publishers, BusServer* server)
        : m_options(options), m_port(port), m_stops(stops), m_output(output), m_lines(output, options.format),
          m_err(err), m_publishers(publishers), m_server(server)
    {
        for (const WatchedSensor& id : options.sensors) {
            Sensor& sensor = m_sensors.emplace_back();
            sensor.id = id;
            sensor.key = sensorKey(id.address, id.name, options.instance);
            sensor.request = readRegistersRequest(id.address, kSensorBlockStart, kSensorBlockCount);
        }
    }

    int run();

private:
    enum class Step { Go, End };

    bool waitForRound(MasterClock::time_point& due);
    bool waitBetweenReads(long long milliseconds);
    BusServer::BusOutcome serveClient(std::span<const std::uint8_t> request);
    MasterClock::time_point firstWork() const;
    Step round(MasterClock::time_point due);
    Step visit(Sensor& sensor, MasterClock::time_point due);
    Step read(Sensor& sensor, MasterClock::time_point due, std::chrono::system_clock::time_point time);
    Step writeNotRead(Sensor& sensor, NotRead why, std::chrono::system_clock::time_point time);
    Step write(Reading& reading, const Sensor& sensor);
    void losePort();
    bool reopenPort();
    std::string statusText() const;
    void tellService();

    const CliOptions& m_options;
    KeptPort& m_port;
    StopSignals& m_stops;
    LineOutput& m_output;
    ReadingLines m_lines;
    std::FILE* m_err;
    WatchPublishers& m_publishers;
    BusServer* m_server; // none: no clients
    std::uint64_t m_clientRequests = 0;
    ServiceNotify m_notify;
    std::vector<Sensor> m_sensors;
    int m_status = kExitDone;
    Backoff m_reopenWait{kFirstReopen, kLongestReopen};
    MasterClock::time_point m_lostAt;
    MasterClock::time_point m_nextReopen;
};

int Watch::run()
{
    if (!m_output.waitsEndOnStop(m_stops.descriptor())) {
        std::fprintf(m_err, "thermo-rtu-cli: cannot write: %s\n", std::strerror(errno));
        return kExitDeviceError;
    }
    if (m_server != nullptr)
        std::fprintf(m_err, "thermo-rtu-cli: %s: serving %s\n", m_port.path().c_str(),
                     listeningText(*m_options.server, *m_server).c_str());
    MasterClock::time_point due = MasterClock::now();
    for (std::uint64_t done = 0; !m_options.rounds || done < *m_options.rounds; ++done) {
        if (done != 0 && !waitForRound(due))
            break;
        if (round(due) == Step::End)
            break;
        tellService();
        if (done == 0)
            m_notify.ready();
    }
    if (!m_output.finish() && m_status == kExitDone) {
        std::fprintf(m_err, "thermo-rtu-cli: cannot write: %s\n", std::strerror(errno));
        m_status = kExitDeviceError;
    }
    if (m_output.notWritten() != 0)
        std::fprintf(m_err, "thermo-rtu-cli: stopped while the output's reader took nothing: %llu line%s not written\n",
                     static_cast<unsigned long long>(m_output.notWritten()), m_output.notWritten() == 1 ? "" : "s");
    for (const Sensor& sensor : m_sensors)
        sensor.summary.print(m_err, m_sensors.size() > 1 ? sensorLabel(sensor.id) + ": " : std::string());
    if (m_server != nullptr)
        std::fprintf(m_err, "%s\n", servedText(m_clientRequests, *m_server).c_str());
    return m_status;
}

// Waits for the next round, one interval after the last; a round that
// overran its slot is followed at once, and the schedule goes on from there
// rather than catch up. Meanwhile a lost port is tried at its times, and the
// round begins as soon as it opens, and the broker's connection is kept.
// False when a stop came.
bool Watch::waitForRound(MasterClock::time_point& due)
{
    MasterClock::time_point now = MasterClock::now();
    due = std::max(due + m_options.interval, now);
    const bool backToBack = m_options.interval.count() == 0;
    if (backToBack)
        due = std::max(due, firstWork());
    for (;;) {
        tellService();
        const MasterClock::time_point wake =
            std::min(m_port.isOpen() ? due : std::min(due, m_nextReopen), m_notify.nextWake());
        // Back to back, a stop is seen by the reads' own waits; clients are
        // served a moment between rounds all the same.
        if (wake > now || !backToBack || m_server != nullptr) {
            if (waitBetweenReads(std::chrono::ceil<std::chrono::milliseconds>(wake - now).count()))
                return false;
            now = MasterClock::now();
        }
        if (!m_port.isOpen() && now >= m_nextReopen && reopenPort()) {
            due = MasterClock::now();
            return true;
        }
        if (now >= due)
            return true;
    }
}

// Waits as WatchPublishers::waitFor does; with --serve the bus is the
// clients' meanwhile, for a millisecond at least, so that a round that
// overran its slot still lets the request that waits longest through. A
// client's exchange under way is finished first: a round may begin that much
// late. True when a stop came.
bool Watch::waitBetweenReads(long long milliseconds)
{
    if (m_server == nullptr)
        return m_publishers.waitFor(m_stops, milliseconds);
    const MasterClock::time_point end = MasterClock::now() + std::chrono::milliseconds(std::max(milliseconds, 1LL));
    const auto exchange = [this](std::span<const std::uint8_t> request) { return serveClient(request); };
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - MasterClock::now());
        m_server->serveFor(std::clamp(left, std::chrono::milliseconds(1), kServeSlice), exchange, m_stops.descriptor());
        if (m_publishers.waitFor(m_stops, 0))
            return true;
        if (MasterClock::now() >= end)
            return false;
    }
}

// A client's request on the watch's line; while the port is lost every one
// is told at once that the path is unavailable.
BusServer::BusOutcome Watch::serveClient(std::span<const std::uint8_t> request)
{
    if (!m_port.isOpen())
        return {BusServer::BusOutcome::Kind::PortFailed, {}};
    ++m_clientRequests;
    const ExchangeOutcome outcome = m_port.master().exchange(request);
    if (outcome.end == ExchangeOutcome::End::PortFailed)
        losePort();
    return busOutcome(outcome);
}

// Back to back, the earliest a round has something to do on the line: at
// once while a sensor is online, else at the first try that falls due.
MasterClock::time_point Watch::firstWork() const
{
    if (!m_port.isOpen())
        return m_nextReopen;
    MasterClock::time_point first = MasterClock::time_point::max();
    for (const Sensor& sensor : m_sensors)
        first = std::min(first, sensor.health.offline() ? sensor.health.nextTry() : MasterClock::time_point::min());
    return first;
}

Watch::Step Watch::round(MasterClock::time_point due)
{
    // Between two reads, never beside one: the line is one exchange's at a
    // time.
    if (m_port.isOpen())
        m_publishers.serveCommand(m_port.master());
    std::vector<Sensor*> tries;
    for (Sensor& sensor : m_sensors) {
        if (m_port.isOpen() && sensor.health.tryDue(due)) {
            tries.push_back(&sensor);
            continue;
        }
        if (visit(sensor, due) == Step::End)
            return Step::End;
    }
    for (Sensor* sensor : tries) {
        if (visit(*sensor, due) == Step::End)
            return Step::End;
    }
    return Step::Go;
}

// A sensor's turn in a round: its read, or the line of a read not made.
Watch::Step Watch::visit(Sensor& sensor, MasterClock::time_point due)
{
    // A round of silent sensors takes a timeout each.
    m_notify.keepAlive();
    const auto time = std::chrono::system_clock::now();
    if (!m_port.isOpen())
        return writeNotRead(sensor, NotRead::PortLost, time);
    if (sensor.health.offline() && !sensor.health.tryDue(due))
        return writeNotRead(sensor, NotRead::Offline, time);
    return read(sensor, due, time);
}

Watch::Step Watch::read(Sensor& sensor, MasterClock::time_point due, std::chrono::system_clock::time_point time)
{
    const ExchangeOutcome outcome = m_port.master().exchange(sensor.request);
    if (outcome.end == ExchangeOutcome::End::Stopped)
        return Step::End;
    if (outcome.end == ExchangeOutcome::End::PortFailed) {
        losePort();
        return writeNotRead(sensor, NotRead::PortLost, time);
    }
    // The port carries exchanges again: should it fail later, it is tried
    // at short intervals first.
    m_reopenWait.reset();
    Reading reading = outcome.judge.reading(time);
    if (write(reading, sensor) == Step::End)
        return Step::End;
    const Verdict& verdict = *reading.verdict();
    sensor.summary.add(verdict, reading.turnaround);
    sensor.summary.addDiscarded(outcome.judge.discardedFrames());
    switch (sensor.health.readEnded(verdict.kind == Verdict::Kind::Ok, due)) {
    case SensorHealth::Change::WentOffline:
        sensor.offlineSince = MasterClock::now();
        std::fprintf(m_err,
                     "thermo-rtu-cli: %s: offline after %d reads in a row without a good answer (the last: %s); "
                     "tried again at growing intervals\n",
                     sensorLabel(sensor.id).c_str(), SensorHealth::kFailuresToOffline, verdictText(verdict).c_str());
        break;
    case SensorHealth::Change::CameBack:
        std::fprintf(m_err, "thermo-rtu-cli: %s: answers again, after %s offline\n", sensorLabel(sensor.id).c_str(),
                     secondsText(MasterClock::now() - sensor.offlineSince).c_str());
        break;
    case SensorHealth::Change::None:
        break;
    }
    m_publishers.take(reading);
    m_publishers.sensorOnline(sensor.id.address, !sensor.health.offline());
    return Step::Go;
}

Watch::Step Watch::writeNotRead(Sensor& sensor, NotRead why, std::chrono::system_clock::time_point time)
{
    Reading reading;
    reading.time = time;
    reading.address = sensor.id.address;
    reading.outcome = why;
    if (write(reading, sensor) == Step::End)
        return Step::End;
    sensor.summary.addNotRead(outcomeText(reading));
    m_publishers.take(reading);
    return Step::Go;
}

// Names the reading's sensor and writes its line; the monitoring systems
// take it once the sensor's health has seen it.
Watch::Step Watch::write(Reading& reading, const Sensor& sensor)
{
    reading.sensorName = sensor.id.name;
    reading.sensorKey = sensor.key;
    m_lines.take(reading);
    if (m_lines.written())
        return Step::Go;
    // A reader that has gone ends the output as a stop does; a stop that
    // came while the write waited for the reader ends it as a stop.
    if (!m_output.readerGone() && m_output.notWritten() == 0) {
        std::fprintf(m_err, "thermo-rtu-cli: cannot write: %s\n", std::strerror(errno));
        m_status = kExitDeviceError;
    }
    return Step::End;
}

void Watch::losePort()
{
    m_port.close();
    m_lostAt = MasterClock::now();
    m_nextReopen = m_lostAt + m_reopenWait.next();
    std::fprintf(m_err,
                 "thermo-rtu-cli: %s: port lost (unplugged, or its far end closed); opening it again at growing "
                 "intervals\n",
                 m_port.path().c_str());
}

bool Watch::reopenPort()
{
    std::string failure;
    if (!m_port.reopen(failure)) {
        m_nextReopen = MasterClock::now() + m_reopenWait.next();
        return false;
    }
    std::fprintf(m_err, "thermo-rtu-cli: %s%s: open again, after %s\n", m_port.path().c_str(),
                 deviceBehind(m_port.path()).c_str(), secondsText(MasterClock::now() - m_lostAt).c_str());
    return true;
}

// What is wrong now, or that all is well: "2 of 3 sensors offline; MQTT:
// ...".
std::string Watch::statusText() const
{
    const std::string count = std::to_string(m_sensors.size());
    std::string wrong;
    if (!m_port.isOpen()) {
        wrong = m_port.path() + ": port lost, opening it again";
    } else {
        const auto offline = std::count_if(m_sensors.begin(), m_sensors.end(),
                                           [](const Sensor& sensor) { return sensor.health.offline(); });
        if (offline != 0)
            wrong = std::to_string(offline) + " of " + count + (m_sensors.size() == 1 ? " sensor" : " sensors") +
                    " offline";
    }
    const std::string publishing = m_publishers.problem();
    if (!publishing.empty())
        wrong += (wrong.empty() ? "" : "; ") + publishing;
    if (!wrong.empty())
        return wrong;
    return m_sensors.size() == 1 ? "the sensor answers" : "all " + count + " sensors answer";
}

// The service manager's keep-alive and status, where one listens.
void Watch::tellService()
{
    m_notify.keepAlive();
    if (m_notify.listening())
        m_notify.status(statusText());
}

} // namespace

int runWatch(const CliOptions& options, KeptPort& port, StopSignals& stops, LineOutput& output,
             WatchPublishers& publishers, std::FILE* err, BusServer* server)
{
    try {
        publishers.connect();
    } catch (const std::runtime_error& failure) {
        std::fprintf(err, "thermo-rtu-cli: %s\n", failure.what());
        return kExitUsage;
    }
    return Watch(options, port, stops, output, err, publishers, server).run();
}

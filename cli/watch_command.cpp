// watch: reads registers 0-4 of every sensor on the line once a round, on a
// fixed schedule, one line a read, and a summary per sensor at the end. A
// sensor that stops answering costs the others little.

#include "cli/commands.h"
#include "cli/line_output.h"
#include "cli/sensor_health.h"
#include "cli/watch_summary.h"

#include "exchange/reading_record.h"
#include "exchange/request.h"
#include "exchange/sensor_registers.h"
#include "publish/published_sensor.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// What the line of a read not made says in the verdict's place.
const std::string kOffline = "offline";

struct Sensor {
    WatchedSensor id;
    std::vector<std::uint8_t> request;
    SensorHealth health;
    MasterClock::time_point offlineSince;
    WatchSummary summary;
};

// "address 2", or "address 2 (kiln)".
std::string sensorLabel(const WatchedSensor& sensor)
{
    std::string label = "address " + std::to_string(sensor.address);
    if (!sensor.name.empty())
        label += " (" + sensor.name + ")";
    return label;
}

std::string textLine(const ReadingRecord& record, const WatchedSensor& sensor)
{
    std::string line = isoLocalTime(record.time) + "  " + sensorLabel(sensor);
    if (record.objectTemperature && record.ambientTemperature && record.emissivity)
        line += "  " + sensorValuesText(*record.objectTemperature, *record.ambientTemperature, *record.emissivity);
    line += "  " + record.verdict;
    if (record.turnaround)
        line += "  " + durationText(*record.turnaround);
    return line;
}

std::string formatted(RecordFormat format, const ReadingRecord& record, const WatchedSensor& sensor)
{
    switch (format) {
    case RecordFormat::Csv:
        // The columns stay those of every log; the address tells sensors apart.
        return recordCsvLine(record);
    case RecordFormat::JsonLines: {
        std::string line = recordJsonLine(record);
        // A name is letters, digits, '_' and '-': nothing to escape.
        if (!sensor.name.empty())
            line.insert(line.size() - 1, ",\"sensor\":\"" + sensor.name + '"');
        return line;
    }
    case RecordFormat::Influx:
        return recordInfluxLine(record, sensorKey(sensor.address, sensor.name));
    case RecordFormat::Text:
        break;
    }
    return textLine(record, sensor);
}

std::string secondsText(MasterClock::duration duration)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", std::chrono::duration<double>(duration).count());
    return text;
}

// The read loop. Each round reads every sensor once, in the order given,
// each read keeping the line's silence before its request (Master). A
// sensor gone offline gets a line saying so instead, except in the rounds
// its try falls in: then it is read after the others, so that the timeout a
// silent sensor costs delays none of them.
class Watch {
public:
    Watch(CommandContext& context, LineOutput& output)
        : m_context(context), m_options(context.options), m_output(output)
    {
        for (const WatchedSensor& id : m_options.sensors)
            m_sensors.push_back(
                {id, readRegistersRequest(id.address, kSensorBlockStart, kSensorBlockCount), {}, {}, {}});
    }

    int run();

private:
    enum class Step { Go, End };

    bool waitForRound(MasterClock::time_point& due);
    MasterClock::time_point firstWork() const;
    Step round(MasterClock::time_point due);
    Step visit(Sensor& sensor, MasterClock::time_point due);
    Step read(Sensor& sensor, MasterClock::time_point due, std::chrono::system_clock::time_point time);
    Step writeNotRead(Sensor& sensor, const std::string& why, std::chrono::system_clock::time_point time);
    Step write(const ReadingRecord& record, const WatchedSensor& sensor);

    CommandContext& m_context;
    const CliOptions& m_options;
    LineOutput& m_output;
    std::vector<Sensor> m_sensors;
    int m_status = kExitDone;
};

int Watch::run()
{
    if (m_options.format == RecordFormat::Csv && m_output.empty() && !m_output.writeLine(recordCsvHeader()) &&
        !m_output.readerGone()) {
        std::fprintf(m_context.err, "thermo-rtu-cli: cannot write: %s\n", std::strerror(errno));
        return kExitDeviceError;
    }
    MasterClock::time_point due = MasterClock::now();
    for (std::uint64_t done = 0; !m_options.rounds || done < *m_options.rounds; ++done) {
        if (done != 0 && !waitForRound(due))
            break;
        if (round(due) == Step::End)
            break;
    }
    if (!m_output.finish() && m_status == kExitDone) {
        std::fprintf(m_context.err, "thermo-rtu-cli: cannot write: %s\n", std::strerror(errno));
        m_status = kExitDeviceError;
    }
    for (const Sensor& sensor : m_sensors)
        sensor.summary.print(m_context.err, m_sensors.size() > 1 ? sensorLabel(sensor.id) + ": " : std::string());
    return m_status;
}

// Waits for the next round, one interval after the last; a round that
// overran its slot is followed at once, and the schedule goes on from there
// rather than catch up. False when a stop came.
bool Watch::waitForRound(MasterClock::time_point& due)
{
    const MasterClock::time_point now = MasterClock::now();
    due = std::max(due + m_options.interval, now);
    // Back to back, a stop is seen by the reads' own waits.
    if (m_options.interval.count() == 0) {
        due = std::max(due, firstWork());
        if (due == now)
            return true;
    }
    return !m_context.stops.waitFor(std::chrono::ceil<std::chrono::milliseconds>(due - now).count());
}

// Back to back, the earliest a round has something to do on the line: at
// once while a sensor is online, else at the first try that falls due.
MasterClock::time_point Watch::firstWork() const
{
    MasterClock::time_point first = MasterClock::time_point::max();
    for (const Sensor& sensor : m_sensors)
        first = std::min(first, sensor.health.offline() ? sensor.health.nextTry() : MasterClock::time_point::min());
    return first;
}

Watch::Step Watch::round(MasterClock::time_point due)
{
    std::vector<Sensor*> tries;
    for (Sensor& sensor : m_sensors) {
        if (sensor.health.tryDue(due)) {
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
    const auto time = std::chrono::system_clock::now();
    if (sensor.health.offline() && !sensor.health.tryDue(due))
        return writeNotRead(sensor, kOffline, time);
    return read(sensor, due, time);
}

Watch::Step Watch::read(Sensor& sensor, MasterClock::time_point due, std::chrono::system_clock::time_point time)
{
    const ExchangeOutcome outcome = m_context.master.exchange(sensor.request);
    if (outcome.end == ExchangeOutcome::End::Stopped)
        return Step::End;
    if (outcome.end == ExchangeOutcome::End::PortFailed) {
        m_status = exitAfterUnjudged(m_context, outcome);
        return Step::End;
    }
    const ReadingRecord record = outcome.judge.record(time);
    if (write(record, sensor.id) == Step::End)
        return Step::End;
    const Verdict verdict = outcome.judge.verdict();
    sensor.summary.add(verdict, record.turnaround);
    switch (sensor.health.readEnded(verdict.kind == Verdict::Kind::Ok, due)) {
    case SensorHealth::Change::WentOffline:
        sensor.offlineSince = MasterClock::now();
        std::fprintf(m_context.err,
                     "thermo-rtu-cli: %s: offline after %d reads in a row without a good answer (the last: %s); "
                     "tried again at growing intervals\n",
                     sensorLabel(sensor.id).c_str(), SensorHealth::kFailuresToOffline, record.verdict.c_str());
        break;
    case SensorHealth::Change::CameBack:
        std::fprintf(m_context.err, "thermo-rtu-cli: %s: answers again, after %s offline\n",
                     sensorLabel(sensor.id).c_str(), secondsText(MasterClock::now() - sensor.offlineSince).c_str());
        break;
    case SensorHealth::Change::None:
        break;
    }
    return Step::Go;
}

Watch::Step Watch::writeNotRead(Sensor& sensor, const std::string& why, std::chrono::system_clock::time_point time)
{
    ReadingRecord record;
    record.time = time;
    record.address = sensor.id.address;
    record.verdict = why;
    if (write(record, sensor.id) == Step::End)
        return Step::End;
    sensor.summary.addNotRead(why);
    return Step::Go;
}

Watch::Step Watch::write(const ReadingRecord& record, const WatchedSensor& sensor)
{
    if (m_output.writeLine(formatted(m_options.format, record, sensor)))
        return Step::Go;
    // A reader that has gone ends the output as a stop does.
    if (!m_output.readerGone()) {
        std::fprintf(m_context.err, "thermo-rtu-cli: cannot write: %s\n", std::strerror(errno));
        m_status = kExitDeviceError;
    }
    return Step::End;
}

} // namespace

int runWatch(CommandContext& context, LineOutput& output)
{
    return Watch(context, output).run();
}

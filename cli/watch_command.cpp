// watch: reads registers 0-4 of every sensor on the line once a round, on a
// fixed schedule, one line a read, and a summary per sensor at the end.

#include "cli/commands.h"
#include "cli/line_output.h"
#include "cli/watch_summary.h"

#include "exchange/reading_record.h"
#include "exchange/request.h"
#include "exchange/sensor_registers.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

struct Sensor {
    WatchedSensor id;
    std::vector<std::uint8_t> request;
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
    case RecordFormat::Text:
        break;
    }
    return textLine(record, sensor);
}

// The read loop. Each round reads every sensor once, in the order given,
// each read keeping the line's silence before its request (Master).
class Watch {
public:
    Watch(CommandContext& context, LineOutput& output)
        : m_context(context), m_options(context.options), m_output(output)
    {
        for (const WatchedSensor& id : m_options.sensors)
            m_sensors.push_back({id, readRegistersRequest(id.address, kSensorBlockStart, kSensorBlockCount), {}});
    }

    int run();

private:
    enum class Step { Go, End };

    bool waitForRound(MasterClock::time_point& due);
    Step read(Sensor& sensor);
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
        if (std::any_of(m_sensors.begin(), m_sensors.end(), [&](Sensor& sensor) { return read(sensor) == Step::End; }))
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
    if (m_options.interval.count() == 0)
        return true;
    const MasterClock::time_point now = MasterClock::now();
    due = std::max(due + m_options.interval, now);
    return !m_context.stops.waitFor(std::chrono::ceil<std::chrono::milliseconds>(due - now).count());
}

Watch::Step Watch::read(Sensor& sensor)
{
    const auto time = std::chrono::system_clock::now();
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
    sensor.summary.add(outcome.judge.verdict(), record.turnaround);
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

// watch: reads registers 0-4 on a fixed schedule, one line a read, and a
// summary at the end.

#include "cli/commands.h"
#include "cli/line_output.h"
#include "cli/turnaround_stats.h"

#include "exchange/reading_record.h"
#include "exchange/request.h"
#include "exchange/sensor_registers.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <utility>

namespace {

// Reads, by kind of verdict (an exception by its code, another address by
// its number, a partial answer whatever its length), and turnarounds.
class WatchSummary {
public:
    void add(const Verdict& verdict, std::optional<std::chrono::microseconds> turnaround)
    {
        ++m_reads;
        const bool byCode = verdict.kind == Verdict::Kind::Exception || verdict.kind == Verdict::Kind::OtherAddress;
        ++m_byKind[{verdict.kind, byCode ? verdict.code : 0}];
        if (turnaround)
            m_turnarounds.add(*turnaround);
    }

    void print(std::FILE* to) const
    {
        std::string kinds;
        for (const auto& [kind, count] : m_byKind) {
            std::string name;
            if (kind.first == Verdict::Kind::Partial)
                name = "timeout: partial";
            else
                name = verdictText({kind.first, kind.second});
            kinds += (kinds.empty() ? ": " : ", ") + name + ' ' + std::to_string(count);
        }
        std::fprintf(to, "reads %llu%s\n", static_cast<unsigned long long>(m_reads), kinds.c_str());
        if (m_turnarounds.count() == 0) {
            std::fprintf(to, "turnaround: no answers\n");
            return;
        }
        std::fprintf(
            to, "turnaround min %s, median %s, p99 %s, max %s\n", durationText(m_turnarounds.min()).c_str(),
            durationText(m_turnarounds.quantile(0.5)).c_str(),
            durationText(m_turnarounds.quantile(0.99)).c_str(), durationText(m_turnarounds.max()).c_str());
    }

private:
    std::uint64_t m_reads = 0;
    std::map<std::pair<Verdict::Kind, std::int32_t>, std::uint64_t> m_byKind;
    TurnaroundStats m_turnarounds;
};

std::string textLine(const ReadingRecord& record)
{
    std::string line = isoLocalTime(record.time);
    if (record.objectTemperature && record.ambientTemperature && record.emissivity)
        line += "  " + sensorValuesText(*record.objectTemperature, *record.ambientTemperature, *record.emissivity);
    line += "  " + record.verdict;
    if (record.turnaround)
        line += "  " + durationText(*record.turnaround);
    return line;
}

std::string formatted(RecordFormat format, const ReadingRecord& record)
{
    switch (format) {
    case RecordFormat::Csv:
        return recordCsvLine(record);
    case RecordFormat::JsonLines:
        return recordJsonLine(record);
    case RecordFormat::Text:
        break;
    }
    return textLine(record);
}

} // namespace

int runWatch(CommandContext& context, LineOutput& output)
{
    const CliOptions& options = context.options;
    if (options.format == RecordFormat::Csv && output.empty() && !output.writeLine(recordCsvHeader()) &&
        !output.readerGone()) {
        std::fprintf(context.err, "thermo-rtu-cli: cannot write: %s\n", std::strerror(errno));
        return kExitDeviceError;
    }
    const std::vector<std::uint8_t> request = readRegistersRequest(options.address, kSensorBlockStart, kSensorBlockCount);
    WatchSummary summary;
    int status = kExitDone;
    MasterClock::time_point due = MasterClock::now();
    for (std::uint64_t done = 0; !options.reads || done < *options.reads; ++done) {
        if (done != 0 && options.interval.count() != 0) {
            due += options.interval;
            const MasterClock::time_point now = MasterClock::now();
            // A read that overran its slot is followed at once, and the
            // schedule goes on from there rather than catch up.
            if (due < now)
                due = now;
            if (context.stops.waitFor(std::chrono::ceil<std::chrono::milliseconds>(due - now).count()))
                break;
        }
        const auto time = std::chrono::system_clock::now();
        const ExchangeOutcome outcome = context.master.exchange(request);
        if (outcome.end == ExchangeOutcome::End::Stopped)
            break;
        if (outcome.end == ExchangeOutcome::End::PortFailed) {
            status = exitAfterUnjudged(context, outcome);
            break;
        }
        const ReadingRecord record = outcome.judge.record(time);
        if (!output.writeLine(formatted(options.format, record))) {
            // A reader that has gone ends the output as a stop does.
            if (!output.readerGone()) {
                std::fprintf(context.err, "thermo-rtu-cli: cannot write: %s\n", std::strerror(errno));
                status = kExitDeviceError;
            }
            break;
        }
        summary.add(outcome.judge.verdict(), record.turnaround);
    }
    if (!output.finish() && status == kExitDone) {
        std::fprintf(context.err, "thermo-rtu-cli: cannot write: %s\n", std::strerror(errno));
        status = kExitDeviceError;
    }
    summary.print(context.err);
    return status;
}

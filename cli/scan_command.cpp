// scan: a read of register 0 at every address, at every speed; a device that
// answers it (with its registers or with an exception) is found, and its
// registers 0-4 are read for the line that shows it.

#include "cli/commands.h"

#include "exchange/request.h"
#include "exchange/sensor_registers.h"

#include <unistd.h>

namespace {

bool answered(const Verdict& verdict)
{
    return verdict.kind == Verdict::Kind::Ok || verdict.kind == Verdict::Kind::Exception;
}

// One line on a terminal, written over and over.
class Progress {
public:
    Progress(std::FILE* out, std::size_t total) : m_out(out), m_shown(::isatty(::fileno(out)) == 1), m_total(total) {}

    void show(const std::string& line, std::uint8_t address, std::size_t done)
    {
        if (!m_shown)
            return;
        std::fprintf(m_out, "\rscanning %s, address %u (%zu %%)\033[K", line.c_str(), address, done * 100 / m_total);
        std::fflush(m_out);
    }

    void clear()
    {
        if (!m_shown)
            return;
        std::fputs("\r\033[K", m_out);
        std::fflush(m_out);
    }

private:
    std::FILE* m_out;
    bool m_shown;
    std::size_t m_total;
};

} // namespace

int runScan(CommandContext& context)
{
    const CliOptions& options = context.options;
    // Every framing at each speed.
    std::vector<LineSettings> lines;
    for (const std::int32_t baud : options.bauds) {
        for (LineSettings line : options.framings) {
            line.baud = baud;
            lines.push_back(line);
        }
    }
    Progress progress(context.out, lines.size() * options.addresses.size());
    std::size_t tries = 0;
    std::size_t found = 0;
    bool stopped = false;
    const auto started = MasterClock::now();
    for (const LineSettings& line : lines) {
        std::string failure;
        if (!setLine(context.port, line, failure)) {
            progress.clear();
            std::fprintf(context.err, "thermo-rtu-cli: %s; skipped\n", failure.c_str());
            tries += options.addresses.size();
            continue;
        }
        context.master.setLine(line);
        // "9600 bit/s" at the usual framing, 8N2, as ever; another one is named.
        const std::string lineName =
            std::to_string(line.baud) + " bit/s" + (line == LineSettings{line.baud} ? "" : " " + framingName(line));
        for (const std::uint8_t address : options.addresses) {
            progress.show(lineName, address, tries++);
            const ExchangeOutcome outcome = context.master.exchange(readRegistersRequest(address, 0, 1));
            if (outcome.end != ExchangeOutcome::End::Judged) {
                progress.clear();
                if (outcome.end == ExchangeOutcome::End::PortFailed)
                    return exitAfterUnjudged(context, outcome);
                stopped = true;
                break;
            }
            const Verdict probed = outcome.judge.verdict();
            if (probed.kind == Verdict::Kind::NoReply)
                continue;
            progress.clear();
            if (!answered(probed)) {
                // Another speed's device, noise, or two devices at once.
                std::fprintf(context.err, "thermo-rtu-cli: address %u at %s: %s\n", address, lineName.c_str(),
                             verdictText(probed).c_str());
                continue;
            }
            ++found;
            std::string shown;
            const ExchangeOutcome valuesRead =
                context.master.exchange(readRegistersRequest(address, kSensorBlockStart, kSensorBlockCount));
            if (valuesRead.end == ExchangeOutcome::End::Judged) {
                const SensorValues values = valuesRead.judge.answer().sensorValues();
                if (values.objectTemperature && values.ambientTemperature && values.emissivity)
                    shown = sensorValuesText(*values.objectTemperature, *values.ambientTemperature, *values.emissivity);
                else
                    shown = "registers 0-4: " + verdictText(valuesRead.judge.verdict());
            }
            if (probed.kind == Verdict::Kind::Exception)
                shown = "register 0: " + verdictText(probed) + (shown.empty() ? "" : "; " + shown);
            std::fprintf(context.out, "address %u  %s  %s\n", address, lineName.c_str(), shown.c_str());
            std::fflush(context.out);
            if (valuesRead.end == ExchangeOutcome::End::Stopped) {
                stopped = true;
                break;
            }
            if (valuesRead.end == ExchangeOutcome::End::PortFailed)
                return exitAfterUnjudged(context, valuesRead);
            if (options.first)
                break;
        }
        if (stopped || (options.first && found != 0))
            break;
    }
    progress.clear();
    const double seconds = std::chrono::duration<double>(MasterClock::now() - started).count();
    std::fprintf(context.err, "scan: %zu found in %zu tries, %.1f s%s\n", found, tries, seconds,
                 stopped ? " (stopped)" : "");
    return found != 0 || stopped ? kExitDone : kExitDeviceError;
}

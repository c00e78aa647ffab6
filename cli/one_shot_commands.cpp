// read, write, emissivity and raw: one exchange (or two), printed as
// "name  value" lines, the verdict deciding the exit code.

#include "cli/commands.h"

#include "exchange/assembly.h"
#include "exchange/reading_record.h"
#include "exchange/request.h"

#include <cinttypes>

namespace {

constexpr std::uint16_t kEmissivityRegister = 2;

void printField(CommandContext& context, const char* name, const std::string& value)
{
    std::fprintf(context.out, "%-11s %s\n", name, value.c_str());
}

// The verdict and the turnaround, and the exit code they make.
int printVerdict(CommandContext& context, const ExchangeOutcome& outcome)
{
    printField(context, "verdict", verdictText(outcome.verdict));
    if (outcome.turnaround)
        printField(context, "turnaround", durationText(*outcome.turnaround));
    return outcome.verdict.kind == Verdict::Kind::Ok ? kExitDone : kExitDeviceError;
}

std::string registerText(std::uint32_t number, std::uint16_t value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%5" PRIu32 "  %5u  0x%04X", number, value, value);
    return text;
}

struct Exchanged {
    ExchangeOutcome outcome;
    AnswerAssembly assembly;
};

Exchanged exchange(CommandContext& context, const std::vector<std::uint8_t>& request)
{
    Exchanged done{{}, AnswerAssembly(expectationFor(request))};
    done.outcome = context.master.exchange(request, done.assembly);
    return done;
}

bool judged(const ExchangeOutcome& outcome)
{
    return outcome.end == ExchangeOutcome::End::Judged;
}

} // namespace

std::string durationText(std::chrono::microseconds duration)
{
    return millisecondsText(duration) + " ms";
}

SensorValues sensorValues(const AnswerAssembly& read)
{
    return {read.readValue(3), static_cast<std::int16_t>(read.readValue(4)),
            static_cast<std::int16_t>(read.readValue(2))};
}

std::string sensorValuesText(const SensorValues& values)
{
    return "TO " + formatHundredths(values.objectTemperature, ".") + " °C  TA " +
           formatHundredths(values.ambientTemperature, ".") + " °C  emissivity " + std::to_string(values.emissivity);
}

int exitAfterUnjudged(CommandContext& context, const ExchangeOutcome& outcome)
{
    if (outcome.end == ExchangeOutcome::End::Stopped) {
        context.stops.pending();
        std::fprintf(context.err, "thermo-rtu-cli: stopped\n");
        return 128 + context.stops.signalNumber();
    }
    std::fprintf(context.err, "thermo-rtu-cli: %s: the port failed (unplugged, or its far end closed)\n",
                 context.port.path.c_str());
    return kExitDeviceError;
}

int runRead(CommandContext& context)
{
    const CliOptions& options = context.options;
    const Exchanged read = exchange(context, readRegistersRequest(options.address, options.start, options.count));
    if (!judged(read.outcome))
        return exitAfterUnjudged(context, read.outcome);
    if (read.outcome.verdict.kind == Verdict::Kind::Ok) {
        if (options.registersChosen) {
            for (std::uint16_t i = 0; i < options.count; ++i)
                printField(context, "register", registerText(options.start + i, read.assembly.readValue(i)));
        } else {
            const SensorValues values = sensorValues(read.assembly);
            printField(context, "TO", formatHundredths(values.objectTemperature, ".") + " °C");
            printField(context, "TA", formatHundredths(values.ambientTemperature, ".") + " °C");
            printField(context, "emissivity", std::to_string(values.emissivity));
        }
    }
    return printVerdict(context, read.outcome);
}

int runWrite(CommandContext& context)
{
    const CliOptions& options = context.options;
    const Exchanged write =
        exchange(context, writeRegisterRequest(options.address, options.registerNumber, options.value));
    if (!judged(write.outcome))
        return exitAfterUnjudged(context, write.outcome);
    if (write.outcome.verdict.kind == Verdict::Kind::Ok)
        printField(context, "written", registerText(options.registerNumber, options.value));
    return printVerdict(context, write.outcome);
}

int runEmissivity(CommandContext& context)
{
    const CliOptions& options = context.options;
    if (options.valueGiven) {
        const Exchanged write =
            exchange(context, writeRegisterRequest(options.address, kEmissivityRegister, options.value));
        if (!judged(write.outcome))
            return exitAfterUnjudged(context, write.outcome);
        if (write.outcome.verdict.kind != Verdict::Kind::Ok) {
            std::fprintf(context.err, "thermo-rtu-cli: the emissivity was not written\n");
            return printVerdict(context, write.outcome);
        }
    }
    const Exchanged read = exchange(context, readRegistersRequest(options.address, kEmissivityRegister, 1));
    if (!judged(read.outcome))
        return exitAfterUnjudged(context, read.outcome);
    if (read.outcome.verdict.kind != Verdict::Kind::Ok)
        return printVerdict(context, read.outcome);
    const auto emissivity = static_cast<std::int16_t>(read.assembly.readValue(0));
    printField(context, "emissivity", std::to_string(emissivity));
    const int status = printVerdict(context, read.outcome);
    if (options.valueGiven && emissivity != static_cast<std::int16_t>(options.value)) {
        std::fprintf(context.err, "thermo-rtu-cli: wrote %d, but the device reads back %d\n",
                     static_cast<std::int16_t>(options.value), emissivity);
        return kExitDeviceError;
    }
    return status;
}

int runRaw(CommandContext& context)
{
    const std::vector<std::uint8_t> request = sealedFrame(context.options.rawBytes);
    std::string sent;
    for (const std::uint8_t byte : request) {
        char pair[4];
        std::snprintf(pair, sizeof pair, " %02X", byte);
        sent += pair;
    }
    printField(context, "sent", sent.substr(1));
    std::fflush(context.out);
    AnswerAssembly assembly(expectationFor(request));
    const auto showChunk = [&](std::span<const std::uint8_t> chunk, std::chrono::microseconds since) {
        for (const std::uint8_t byte : chunk)
            std::fprintf(context.out, "%11s  %02X\n", ("+" + durationText(since)).c_str(), byte);
        std::fflush(context.out);
    };
    const ExchangeOutcome outcome = context.master.exchange(request, assembly, showChunk, true);
    if (!judged(outcome))
        return exitAfterUnjudged(context, outcome);
    return printVerdict(context, outcome);
}

// read, write, emissivity and raw: one exchange (or two), printed as
// "name  value" lines, the verdict deciding the exit code.

#include "cli/commands.h"

#include "cli/emissivity_setting.h"

#include "exchange/request.h"
#include "exchange/sensor_registers.h"
#include "record/reading_formats.h"

#include <cinttypes>
#include <optional>

namespace {

void printField(CommandContext& context, const char* name, const std::string& value)
{
    std::fprintf(context.out, "%-11s %s\n", name, value.c_str());
}

// The verdict and the turnaround, and the exit code they make. Answers of
// other transactions that came in its place are said after the verdict.
int printVerdict(CommandContext& context, const ExchangeJudge& judge)
{
    printField(context, "verdict", verdictText(judge.verdict()));
    if (const std::int32_t discarded = judge.discardedFrames(); discarded != 0)
        printField(context, "discarded",
                   std::to_string(discarded) + " answer" + (discarded == 1 ? "" : "s") + " of another transaction");
    if (const auto turnaround = judge.turnaround())
        printField(context, "turnaround", durationText(*turnaround));
    return judge.verdict().kind == Verdict::Kind::Ok ? kExitDone : kExitDeviceError;
}

std::string registerText(std::uint32_t number, std::uint16_t value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%5" PRIu32 "  %5u  0x%04X", number, value, value);
    return text;
}

bool judged(const ExchangeOutcome& outcome)
{
    return outcome.end == ExchangeOutcome::End::Judged;
}

bool ok(const ExchangeOutcome& outcome)
{
    return outcome.judge.verdict().kind == Verdict::Kind::Ok;
}

// What an emissivity write cut short (a stop, the port failing) left on the
// device, said before the cause: whether the request went out decides.
void sayWriteCutShort(CommandContext& context, const ExchangeOutcome& write)
{
    std::fprintf(context.err, "thermo-rtu-cli: %s\n",
                 write.judge.written() ? "the emissivity write went out unconfirmed: the device may have applied it"
                                       : "the emissivity was not written");
}

// Address 0 is every device's: each carries a broadcast out, none answers.
constexpr std::uint8_t kBroadcastAddress = 0;

} // namespace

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
    const ExchangeOutcome read =
        context.master.exchange(readRegistersRequest(options.address, options.start, options.count));
    if (!judged(read))
        return exitAfterUnjudged(context, read);
    if (ok(read)) {
        if (options.registersChosen) {
            for (std::uint16_t i = 0; i < options.count; ++i)
                printField(context, "register", registerText(options.start + i, read.judge.answer().readValue(i)));
        } else {
            const SensorValues values = read.judge.answer().sensorValues();
            printField(context, "TO", formatHundredths(*values.objectTemperature, ".") + " °C");
            printField(context, "TA", formatHundredths(*values.ambientTemperature, ".") + " °C");
            printField(context, "emissivity", std::to_string(*values.emissivity));
        }
    }
    return printVerdict(context, read.judge);
}

int runWrite(CommandContext& context)
{
    const CliOptions& options = context.options;
    const ExchangeOutcome write =
        context.master.exchange(writeRegisterRequest(options.address, options.registerNumber, options.value));
    if (!judged(write))
        return exitAfterUnjudged(context, write);
    if (ok(write))
        printField(context, "written", registerText(options.registerNumber, options.value));
    return printVerdict(context, write.judge);
}

int runEmissivity(CommandContext& context)
{
    const CliOptions& options = context.options;
    std::optional<EmissivitySetting> setting;
    if (options.valueGiven) {
        setting = setEmissivity(context.master, options.address, options.value);
        const ExchangeOutcome& write = setting->write;
        if (!judged(write)) {
            sayWriteCutShort(context, write);
            return exitAfterUnjudged(context, write);
        }
        if (!ok(write)) {
            std::fprintf(context.err, "thermo-rtu-cli: %s\n",
                         setting->refused() ? "the emissivity was not written"
                                            : "the emissivity write is not confirmed (the device may have applied it)");
            return printVerdict(context, write.judge);
        }
    }
    std::optional<ExchangeOutcome> readAlone;
    if (!setting)
        readAlone = readEmissivity(context.master, options.address);
    const ExchangeOutcome& read = setting ? *setting->readBack : *readAlone;
    if (!judged(read)) {
        if (setting)
            std::fprintf(context.err, "thermo-rtu-cli: the emissivity was written (answered ok), not read back\n");
        return exitAfterUnjudged(context, read);
    }
    if (!ok(read))
        return printVerdict(context, read.judge);
    const std::int16_t emissivity = *read.judge.answer().sensorValues().emissivity;
    printField(context, "emissivity", std::to_string(emissivity));
    const int status = printVerdict(context, read.judge);
    if (setting && !setting->confirmed()) {
        std::fprintf(context.err, "thermo-rtu-cli: %s\n", setting->mismatch()->c_str());
        return kExitDeviceError;
    }
    return status;
}

int runRaw(CommandContext& context)
{
    const std::vector<std::uint8_t> request = sealedFrame(context.options.rawBytes);
    // As it goes out: over Modbus TCP, the MBAP frame the answer's bytes
    // below belong to.
    std::string sent;
    for (const std::uint8_t byte : context.master.wireFrame(request)) {
        char pair[4];
        std::snprintf(pair, sizeof pair, " %02X", byte);
        sent += pair;
    }
    printField(context, "sent", sent.substr(1));
    std::fflush(context.out);
    const auto showChunk = [&](std::span<const std::uint8_t> chunk, std::chrono::microseconds since) {
        for (const std::uint8_t byte : chunk)
            std::fprintf(context.out, "%11s  %02X\n", ("+" + durationText(since)).c_str(), byte);
        std::fflush(context.out);
    };
    const ExchangeOutcome outcome = context.master.exchange(request, showChunk, true);
    if (!judged(outcome))
        return exitAfterUnjudged(context, outcome);
    if (request[0] == kBroadcastAddress && outcome.judge.verdict().kind == Verdict::Kind::NoReply) {
        printField(context, "verdict", "none: a broadcast (address 0) is answered by nobody");
        return kExitDone;
    }
    return printVerdict(context, outcome.judge);
}

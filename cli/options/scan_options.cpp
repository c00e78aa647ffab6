#include "cli/options/command_parsers.h"

#include "cli/options/option_numbers.h"

namespace {

// What scan tries unless told otherwise: the common speeds, likeliest first.
const std::vector<std::int32_t> kScanBauds = {9600, 19200, 4800, 38400, 57600, 115200, 2400, 1200};
constexpr std::chrono::milliseconds kScanTimeout{100};

} // namespace

void parseScanOptions(const GivenCommandLine& given, CliOptions& options)
{
    const auto option = [&](const char* name) { return given.option(name); };
    const auto what = [&](const char* name) { return given.what(name); };
    expectArguments(given, 0, 0, "");
    if (option("--timeout") == nullptr)
        options.timeout = kScanTimeout;
    options.first = option("--first") != nullptr;
    if (const GivenValue* list = option("--addresses")) {
        for (const long long address : parseList(list->text, what("--addresses"), 1, kMaxAddress))
            options.addresses.push_back(static_cast<std::uint8_t>(address));
    } else if (option("--address") != nullptr) {
        options.addresses = {options.address};
    } else {
        for (long long address = 1; address <= kMaxAddress; ++address)
            options.addresses.push_back(static_cast<std::uint8_t>(address));
    }
    // Behind a gateway the line's speed is set on the gateway, not from here:
    // the addresses are tried once, at the line given.
    if (options.stream) {
        for (const char* const name : {"--bauds", "--framings"}) {
            if (option(name) != nullptr)
                throw UsageError(what(name) + ": the line behind the network port " + options.port +
                                 " is set on its gateway; scan tries the addresses at --baud (9600) once");
        }
        options.bauds = {options.line.baud};
        options.framings = {options.line};
        return;
    }
    if (const GivenValue* list = option("--bauds")) {
        for (const long long baud : parseList(list->text, what("--bauds"), kLowestBaud, kHighestBaud))
            options.bauds.push_back(static_cast<std::int32_t>(baud));
    } else if (givenSpeed(given) != nullptr) {
        options.bauds = {options.line.baud};
    } else {
        options.bauds = kScanBauds;
    }
    if (const GivenValue* list = option("--framings")) {
        std::size_t from = 0;
        for (;;) {
            const std::size_t comma = list->text.find(',', from);
            const std::string name = list->text.substr(from, comma == std::string::npos ? comma : comma - from);
            LineSettings framing;
            if (!takeFraming(name, framing))
                throw UsageError(what("--framings") + ": '" + name + "' is not a framing such as 8N2, 8N1, 8E1, 8O1");
            options.framings.push_back(framing);
            if (comma == std::string::npos)
                break;
            from = comma + 1;
        }
    } else {
        options.framings = {options.line};
    }
}

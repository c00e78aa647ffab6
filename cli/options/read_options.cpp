/*
 * Reads the register range for the read command, noting whether the user chose one at all, and
 * checks that it stays within the 16-bit register space.
 */
#include "cli/options/command_parsers.h"

#include "cli/options/option_numbers.h"

namespace {

// The most registers Modbus allows in one read request.
constexpr long long kMaxReadCount = 125;

} // namespace

void parseReadOptions(const GivenCommandLine& given, CliOptions& options)
{
    const auto what = [&](const char* name) { return given.what(name); };
    expectArguments(given, 0, 0, "");
    const GivenValue* start = given.option("--start");
    const GivenValue* count = given.option("--count");
    options.registersChosen = start != nullptr || count != nullptr;
    if (start != nullptr)
        options.start = static_cast<std::uint16_t>(parseNumber(start->text, what("--start"), 0, 0xFFFF));
    if (count != nullptr)
        options.count = static_cast<std::uint16_t>(parseNumber(count->text, what("--count"), 1, kMaxReadCount));
    // The sum is one past the last register: 65530 with 6 gives 65536 and passes.
    if (options.start + options.count > 0x10000)
        throw UsageError(what("--count") + ": " + std::to_string(options.count) + " registers from " +
                         std::to_string(options.start) + " go past register 65535");
}

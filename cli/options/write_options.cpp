#include "cli/options/command_parsers.h"

#include "cli/options/option_numbers.h"
#include "exchange/sensor_registers.h"

void parseWriteOptions(const GivenCommandLine& given, CliOptions& options)
{
    expectArguments(given, 2, 2, "REGISTER and VALUE");
    const std::vector<std::string>& arguments = given.arguments;
    options.registerNumber = static_cast<std::uint16_t>(parseNumber(arguments[0], "REGISTER", 0, 0xFFFF));
    options.value = static_cast<std::uint16_t>(parseNumber(arguments[1], "VALUE", -0x8000, 0xFFFF));
    options.valueGiven = true;
}

void parseEmissivityOptions(const GivenCommandLine& given, CliOptions& options)
{
    expectArguments(given, 0, 1, "");
    if (!given.arguments.empty()) {
        options.value =
            static_cast<std::uint16_t>(parseNumber(given.arguments[0], "VALUE", kLowestEmissivity, kHighestEmissivity));
        options.valueGiven = true;
    }
}

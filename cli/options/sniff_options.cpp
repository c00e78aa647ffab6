#include "cli/options/command_parsers.h"

void parseSniffOptions(const GivenCommandLine& given, CliOptions& options)
{
    expectArguments(given, 0, 0, "");
    parseReadingOptions(given, options);
    // A listener never writes to the bus: it takes no emissivity command.
    if (options.mqtt)
        options.mqtt->takesCommands = false;
    if (const GivenValue* pcap = given.option("--pcap")) {
        if (pcap->text.empty())
            throw UsageError(given.what("--pcap") + ": needs a file name");
        options.pcap = pcap->text;
    }
}

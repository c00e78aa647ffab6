#include "cli/options/command_parsers.h"

void parseSniffOptions(const GivenCommandLine& given, CliOptions& options)
{
    expectArguments(given, 0, 0, "");
    parseReadingOptions(given, options);
    if (const GivenValue* pcap = given.option("--pcap")) {
        if (pcap->text.empty())
            throw UsageError(given.what("--pcap") + ": needs a file name");
        options.pcap = pcap->text;
    }
}

// thermo-rtu-cli: the sensor from the command line.

#include "cli/cli_options.h"
#include "cli/command_port.h"
#include "cli/commands.h"
#include "cli/master.h"
#include "cli/stop_signals.h"
#include "cli/watch/kept_port.h"
#include "cli/watch/line_output.h"
#include "cli/watch/watch_publishers.h"
#include "serial/port_inventory.h"

#include "version.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

bool openOutput(LineOutput& output, const std::string& path)
{
    std::string failure;
    if (output.openFile(path, failure))
        return true;
    std::fprintf(stderr, "thermo-rtu-cli: --output: %s\nTry 'thermo-rtu-cli --help'.\n", failure.c_str());
    return false;
}

// A file to be made once the port has opened needs a folder it can be made
// in: a missing or closed folder is said now, as the usage error it is.
bool outputCanBeMade(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (::access(folder.c_str(), W_OK | X_OK) == 0)
        return true;
    std::fprintf(stderr, "thermo-rtu-cli: --output: %s: %s\nTry 'thermo-rtu-cli --help'.\n", path.c_str(),
                 std::strerror(errno));
    return false;
}

int run(const CliOptions& options)
{
    if (options.command == Command::Ports)
        return runPorts(SystemRoots{}, stdout, stderr);
    LineOutput output;
    const bool toFile = options.command == Command::Watch && !options.output.empty();
    // An output that is there already is opened before the stop signals are
    // taken over, so that Ctrl-C still ends a wait for a FIFO's reader; one
    // that is not is made only once the port has opened, so that a port that
    // does not open leaves no new file behind.
    const bool outputThere = toFile && ::access(options.output.c_str(), F_OK) == 0;
    if (outputThere && !openOutput(output, options.output))
        return kExitUsage;
    if (toFile && !outputThere && !outputCanBeMade(options.output))
        return kExitUsage;
    StopSignals stops;
    if (stops.descriptor() < 0) {
        std::perror("thermo-rtu-cli: signalfd");
        return kExitDeviceError;
    }
    // watch's usage errors beyond its options (a metrics port taken,
    // credentials that cannot be read) are said before the port opens, and
    // leave no new output file. Made after the stop signals are taken over,
    // so that the threads they start never take a stop themselves.
    std::optional<WatchPublishers> publishers;
    if (options.command == Command::Watch) {
        try {
            publishers.emplace(options, stderr);
        } catch (const std::runtime_error& failure) {
            std::fprintf(stderr, "thermo-rtu-cli: %s\n", failure.what());
            return kExitUsage;
        }
    }
    // scan sets each line it tries itself, the first one included.
    const std::optional<LineSettings> line =
        options.command == Command::Scan ? std::nullopt : std::optional<LineSettings>(options.line);
    std::string failure;
    CommandPort port =
        openCommandPort(posixPortSystem(), options.port, line, stops.descriptor(), failure, options.portModes);
    if (!port.isOpen()) {
        std::fprintf(stderr, "thermo-rtu-cli: %s\n", failure.c_str());
        return kExitPortNotOpened;
    }
    if (!port.lowLatencyRefusal.empty())
        std::fprintf(stderr, "thermo-rtu-cli: %s\n", port.lowLatencyRefusal.c_str());
    if (toFile && !outputThere && !openOutput(output, options.output))
        return kExitUsage;
    if (options.command == Command::Watch) {
        // Once: a slow adapter slows every round of a run that may last months.
        if (const std::optional<int> timer = port.port ? latencyTimer(port.path) : std::nullopt;
            timer && *timer > kSlowestFitLatencyTimer)
            std::fprintf(stderr, "thermo-rtu-cli: %s: %s\n", port.path.c_str(), latencyTimerNote(*timer).c_str());
        KeptPort kept(posixPortSystem(), options.port, options.line, options.timeout, stops.descriptor(),
                      std::move(port));
        kept.keepOptions(options.portModes, options.echo, stderr);
        kept.keepGap(options.gap);
        return runWatch(options, kept, stops, output, *publishers, stderr);
    }
    Master master(port.stream(), *port.stopWaiter, options.line, options.timeout, port.framing);
    master.setEcho(options.echo, stderr);
    master.setGap(options.gap);
    CommandContext context{options, port, master, stops, stdout, stderr};
    switch (options.command) {
    case Command::Read:
        return runRead(context);
    case Command::Watch:
        // Run above, on a port it keeps.
        break;
    case Command::Write:
        return runWrite(context);
    case Command::Emissivity:
        return runEmissivity(context);
    case Command::Scan:
        return runScan(context);
    case Command::Raw:
        return runRaw(context);
    case Command::Ports:
        // Run above, without a port.
        break;
    }
    return kExitUsage;
}

} // namespace

int main(int argc, char** argv)
{
    CliOptions options;
    try {
        options = parseCliOptions(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const UsageError& error) {
        std::fprintf(stderr, "thermo-rtu-cli: %s\nTry 'thermo-rtu-cli --help'.\n", error.what());
        return kExitUsage;
    }
    if (options.help) {
        std::fputs(cliUsage(), stdout);
        return kExitDone;
    }
    if (options.version) {
        std::printf("thermo-rtu-cli %s\n", kThermoVersion);
        return kExitDone;
    }
    return run(options);
}

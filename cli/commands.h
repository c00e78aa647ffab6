#pragma once

#include <cstdio>

#include "cli/cli_options.h"
#include "cli/command_port.h"
#include "cli/master.h"
#include "cli/stop_signals.h"

// Exit codes.
constexpr int kExitDone = 0;
constexpr int kExitDeviceError = 1;
constexpr int kExitUsage = 2;
constexpr int kExitPortNotOpened = 3;

// What a command works with; the port is open and its line set.
struct CommandContext {
    const CliOptions& options;
    CommandPort& port;
    Master& master;
    StopSignals& stops;
    std::FILE* out;
    std::FILE* err;
};

// Each returns the program's exit code.
int runRead(CommandContext& context);
int runWrite(CommandContext& context);
int runEmissivity(CommandContext& context);
int runRaw(CommandContext& context);
// watch keeps its port through losses and reopenings, so it works on a
// KeptPort rather than a context. `output` is open (a file that was not there
// is made once the port has opened); `publishers` were made before the port
// opened, so that their usage errors came first, and connect from here on.
class KeptPort;
class LineOutput;
class WatchPublishers;
// With `server` (--serve), its clients are served between the reads.
class BusServer;
int runWatch(const CliOptions& options, KeptPort& port, StopSignals& stops, LineOutput& output,
             WatchPublishers& publishers, std::FILE* err, BusServer* server = nullptr);
int runScan(CommandContext& context);
// serve puts the requests of `server`'s clients on the bus until a stop or
// the port's failure; `server` listens already.
int runServe(CommandContext& context, BusServer& server);
// sniff listens on a port opened for reading only (openListeningPort);
// `output` and `publishers` as watch's.
int runSniff(const CliOptions& options, CommandPort& port, StopSignals& stops, LineOutput& output,
             WatchPublishers& publishers, std::FILE* err);
// ports lists the system's serial ports (as `roots` show them), opening none.
struct SystemRoots;
int runPorts(const SystemRoots& roots, std::FILE* out, std::FILE* err);

// After an exchange that did not end with a verdict: says why on `err` and
// gives the exit code (a stop: 128 + the signal's number).
int exitAfterUnjudged(CommandContext& context, const ExchangeOutcome& outcome);

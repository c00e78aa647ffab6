// thermo-rtu-cli against libmodbus, side by side in one run:
//  1. round trip: back-to-back reads of registers 0 to 4 over the simulated
//     sensor's pseudo-terminal, the command line's exchange core (the code
//     behind `read` and `watch`) and modbus_read_registers taking turns in
//     blocks;
//  2. the line's limit: the same against the sensor pacing its answers at
//     9600 bit/s, 8N2;
//  3. CPU: `watch --interval 0 --count N --format csv` against a libmodbus
//     read loop keeping the same silence before each request, without
//     output and writing its lines to /dev/null as watch does here, and with
//     `--output FILE` against the loop appending each reading to a file,
//     plainly and keeping what watch promises of its file; each pair run at
//     the same time against two simulated sensors, each program also for one
//     read, so that the CPU a read is given without the start and end too;
//     and the loop reading back to back; with `--other-cli PATH`, this
//     build's watch beside another build's, to weigh a change to watch;
//  4. how many reads a second `watch --interval 0` makes against the sensor
//     pacing its answers at 9600 bit/s, with the silence it keeps before each
//     request, against the line's limit;
//  5. a scan of 247 addresses at one speed where nothing answers;
//  6. publishing: CPU a read of `watch --interval 0` publishing to a local
//     Mosquitto broker and serving metrics, scraped once a second as
//     Prometheus would, against a plain `watch`, taking turns; and the paced
//     reads a second of each, twice, for their noise.
// Both masters' reads are timed from the request's first byte to the
// answer's last: the silence the command line keeps before a request is the
// line's, not the exchange's.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/bench_options.h"
#include "bench/bench_support.h"
#include "bench/libmodbus_reader.h"
#include "cli/command_port.h"
#include "cli/master.h"
#include "cli/stop_signals.h"
#include "cli/watch/disk_forcer.h"
#include "exchange/request.h"
#include "exchange/sensor_registers.h"
#include "serial/line_silence.h"
#include "sim/sim_process.h"
#include "tests/publish/local_http.h"
#include "tests/publish/mosquitto_broker.h"
#include "tests/support/log_time.h"
#include "tests/support/scratch_folder.h"

extern char** environ;

namespace {

constexpr int kBaud = 9600;
constexpr std::uint16_t kTo = 2534;
constexpr std::int16_t kTa = -100;
constexpr std::int16_t kEmissivity = 95;
constexpr int kBitsPerCharacter = 11;
const std::vector<std::string> kSensor{"--fixed", "--to", "25.34", "--ta", "-1.00", "--emissivity", "95"};
// The same sensor, its answers paced at the line's speed.
const std::vector<std::string> kPacedSensor{"--fixed",      "--to", "25.34",  "--ta",   "-1.00",
                                            "--emissivity", "95",   "--pace", "--baud", "9600"};

int fail(const std::string& what)
{
    std::fprintf(stderr, "cli_bench: %s\n", what.c_str());
    return 1;
}

bool peerReadIsRight(const LibmodbusReader::Read& read)
{
    return read.ok && read.registers[2] == static_cast<std::uint16_t>(kEmissivity) && read.registers[3] == kTo &&
           static_cast<std::int16_t>(read.registers[4]) == kTa;
}

// The command line's reads: its port opening and its exchange core, as
// `read` and `watch` use them.
class CliReader {
public:
    CliReader(StopSignals& stops, std::string path) : m_stops(stops), m_path(std::move(path)) {}

    bool connect(std::string& failure)
    {
        m_port = openCommandPort(posixPortSystem(), m_path, LineSettings{kBaud}, m_stops.descriptor(), failure);
        if (!m_port.port)
            return false;
        m_master = std::make_unique<Master>(*m_port.port, *m_port.stopWaiter, LineSettings{kBaud},
                                            std::chrono::milliseconds(1000));
        return true;
    }

    void close()
    {
        m_master.reset();
        m_port = {};
    }

    struct Read {
        bool ok = false;
        BenchClock::duration time{};
    };

    Read readOnce()
    {
        Read read;
        const ExchangeOutcome outcome = m_master->exchange(m_request);
        const SensorValues values = outcome.judge.answer().sensorValues();
        read.ok = outcome.end == ExchangeOutcome::End::Judged && outcome.judge.turnaround() &&
                  values.emissivity == kEmissivity && values.objectTemperature == kTo &&
                  values.ambientTemperature == kTa;
        if (read.ok)
            read.time = *outcome.judge.turnaround();
        return read;
    }

private:
    StopSignals& m_stops;
    std::string m_path;
    CommandPort m_port;
    std::unique_ptr<Master> m_master;
    const std::vector<std::uint8_t> m_request = readRegistersRequest(1, 0, 5);
};

// What each master's reads took, in microseconds: the command line's, and
// libmodbus's twice, back to back as it reads by itself, and keeping the
// silence before each request that the command line keeps (libmodbus leaves
// that to its caller; here a sleep after each read).
struct Turns {
    std::vector<double> ours, theirs, theirsWithSilence;
};

// Reads `count` times with libmodbus, keeping the silence or not.
bool peerTurn(LibmodbusReader& peer, long count, bool keepSilence, bool kept, std::vector<double>& times,
              std::string& failure)
{
    if (!peer.connect()) {
        failure = peer.error();
        return false;
    }
    for (long i = 0; i < count; ++i) {
        if (keepSilence)
            std::this_thread::sleep_for(frameGap(LineSettings{kBaud}));
        const LibmodbusReader::Read read = peer.readOnce();
        if (!peerReadIsRight(read)) {
            failure = "a read of libmodbus failed: " + peer.error();
            return false;
        }
        if (kept)
            times.push_back(microsecondsOf(read.time));
    }
    peer.close();
    return true;
}

// The masters in turns of `block` reads on the same port, each opening it
// for its turn; the first `warmUp` reads of each are not kept.
bool takeTurns(const std::string& path, StopSignals& stops, long reads, long block, long warmUp, Turns& turns,
               std::string& failure)
{
    CliReader cli(stops, path);
    LibmodbusReader peer(path, kBaud);
    long done = -warmUp;
    while (done < reads) {
        const long turn = done < 0 ? warmUp : std::min(block, reads - done);
        if (!cli.connect(failure))
            return false;
        for (long i = 0; i < turn; ++i) {
            const CliReader::Read read = cli.readOnce();
            if (!read.ok) {
                failure = "a read of the command line failed";
                return false;
            }
            if (done >= 0)
                turns.ours.push_back(microsecondsOf(read.time));
        }
        cli.close();
        if (!peerTurn(peer, turn, false, done >= 0, turns.theirs, failure) ||
            !peerTurn(peer, turn, true, done >= 0, turns.theirsWithSilence, failure))
            return false;
        done += turn;
    }
    return true;
}

struct ChildRun {
    int status = -1;
    double wallSeconds = 0;
    double cpuSeconds = 0;
    double userSeconds = 0;
    double systemSeconds = 0;
};

// Starts a program, its output to /dev/null; -1 when it could not.
pid_t spawnChild(const std::vector<std::string>& command)
{
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> store = command;
    std::vector<char*> argv;
    for (std::string& argument : store)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

// Waits for a program started at `start` to end, with its own CPU time.
ChildRun waitChild(pid_t pid, BenchClock::time_point start)
{
    ChildRun run;
    if (pid < 0)
        return run;
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0) {
    }
    run.wallSeconds = std::chrono::duration<double>(BenchClock::now() - start).count();
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.userSeconds = static_cast<double>(usage.ru_utime.tv_sec) + static_cast<double>(usage.ru_utime.tv_usec) / 1e6;
    run.systemSeconds = static_cast<double>(usage.ru_stime.tv_sec) + static_cast<double>(usage.ru_stime.tv_usec) / 1e6;
    run.cpuSeconds = run.userSeconds + run.systemSeconds;
    return run;
}

// Runs a program to its end, its output to /dev/null, with its own CPU time.
ChildRun runChild(const std::vector<std::string>& command)
{
    const BenchClock::time_point start = BenchClock::now();
    return waitChild(spawnChild(command), start);
}

// Runs two programs at the same time, each to its end, so that whatever the
// machine does meanwhile falls on both alike; `secondFirst` starts the second
// one first (the one started first was a percent or two dearer in runs of
// one program against itself, so a caller takes turns).
std::pair<ChildRun, ChildRun> runSideBySide(const std::vector<std::string>& first,
                                            const std::vector<std::string>& second, bool secondFirst)
{
    const BenchClock::time_point start = BenchClock::now();
    const pid_t earlier = spawnChild(secondFirst ? second : first);
    const pid_t later = spawnChild(secondFirst ? first : second);
    const ChildRun firstRun = waitChild(secondFirst ? later : earlier, start);
    const ChildRun secondRun = waitChild(secondFirst ? earlier : later, start);
    return {firstRun, secondRun};
}

std::string ratioText(double ours, double theirs, double goal)
{
    char text[160];
    std::snprintf(text, sizeof text, "%.3f (goal <= %.2f: %s)", ours / theirs, goal,
                  ours <= goal * theirs ? "met" : "NOT met");
    return text;
}

std::string overWire(const Summary& summary, double wireMs)
{
    char text[200];
    std::snprintf(text, sizeof text, "median %.3f ms = %+.2f %% over the wire time, p99 %.3f ms = %+.2f %%",
                  summary.median, (summary.median / wireMs - 1) * 100, summary.p99, (summary.p99 / wireMs - 1) * 100);
    return text;
}

int roundTrip(StopSignals& stops, long reads, long block, long warmUp)
{
    SimProcess sensor(kSensor);
    if (!sensor.isRunning())
        return fail("the simulated sensor did not start: " + sensor.error());
    Turns turns;
    std::string failure;
    if (!takeTurns(sensor.portPath(), stops, reads, block, warmUp, turns, failure))
        return fail(failure);
    const Summary ourSummary = summarize(turns.ours);
    const Summary theirSummary = summarize(turns.theirs);
    const Summary silentSummary = summarize(turns.theirsWithSilence);
    printFigure("round trip, thermo-rtu-cli", describe(ourSummary, "µs"));
    printFigure("round trip, libmodbus back to back", describe(theirSummary, "µs"));
    printFigure("round trip, libmodbus keeping the silence", describe(silentSummary, "µs"));
    printFigure("round trip median, cli / libmodbus keeping the silence",
                ratioText(ourSummary.median, silentSummary.median, 1.0));
    printFigure("round trip median, cli / libmodbus back to back",
                ratioText(ourSummary.median, theirSummary.median, 1.0));
    return 0;
}

int paced(StopSignals& stops, long reads, long block, long warmUp)
{
    SimProcess sensor(kPacedSensor);
    if (!sensor.isRunning())
        return fail("the simulated sensor did not start: " + sensor.error());
    Turns turns;
    std::string failure;
    if (!takeTurns(sensor.portPath(), stops, reads, block, warmUp, turns, failure))
        return fail(failure);
    for (std::vector<double>* series : {&turns.ours, &turns.theirs, &turns.theirsWithSilence}) {
        for (double& sample : *series)
            sample /= 1000;
    }
    // An 8-byte request, the 3.5-character silence before the answer and a
    // 15-byte answer.
    const double wireMs = 1000.0 * (8 + 3.5 + 15) * kBitsPerCharacter / kBaud;
    const Summary ourSummary = summarize(turns.ours);
    const Summary theirSummary = summarize(turns.theirs);
    const Summary silentSummary = summarize(turns.theirsWithSilence);
    char wire[80];
    std::snprintf(wire, sizeof wire, "%.3f ms (26.5 characters x 11 bits at %d bit/s)", wireMs, kBaud);
    printFigure("wire time of a read of 5 registers", wire);
    printFigure("paced round trip, thermo-rtu-cli", overWire(ourSummary, wireMs));
    printFigure("paced round trip, libmodbus back to back", overWire(theirSummary, wireMs));
    printFigure("paced round trip, libmodbus keeping the silence", overWire(silentSummary, wireMs));
    printFigure("paced median within 0.5 % of the wire time", ourSummary.median <= wireMs * 1.005 ? "met" : "NOT met");
    return 0;
}

// How the libmodbus read loop runs: --libmodbus-loop PORT N [--keep-silence]
// [--log FILE [--as-watch-does]].
struct LoopOptions {
    std::string port;
    long reads = 0;
    bool keepSilence = false;
    const char* log = nullptr;
    bool asWatchDoes = false;
};

// The libmodbus read loop, run by this program as a child of itself so that
// both are measured alike, start-up included. With `keepSilence` it keeps the
// silence before each request that watch's master keeps (LineSilence: a
// frame gap since the answer's last byte), waiting for it the way the master
// does, in ppoll on the port with the time left as its timeout; libmodbus
// keeps none of its own. Without, it reads back to back.
// With `log`, each reading is also appended to that file as a line of
// values, one write(2) a line, as a logging script would; `asWatchDoes`
// keeps what watch promises of its file too: the header in front of the line
// whenever the file is empty (fstat(2) before each line), and each line
// forced to the disk (fdatasync(2)) within 100 ms by watch's own forcing
// thread (DiskForcer).
int libmodbusLoop(const LoopOptions& options)
{
    LibmodbusReader peer(options.port, kBaud);
    if (!peer.connect())
        return fail(peer.error());
    const char* log = options.log;
    const int logFd = log == nullptr ? -1 : ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (log != nullptr && logFd < 0)
        return fail(std::string("cannot open ") + log);
    constexpr char kHeader[] = "time,address,to_c,ta_c,emissivity,verdict\n";
    std::optional<DiskForcer> forcer;
    if (logFd >= 0 && options.asWatchDoes)
        forcer.emplace(logFd);
    const LineSettings line{kBaud};
    LineSilence silence;
    for (long i = 0; i < options.reads; ++i) {
        for (std::optional<LineSilence::Clock::time_point> quietFrom = silence.quietFrom(line);
             options.keepSilence && quietFrom && LineSilence::Clock::now() < *quietFrom;) {
            const auto left =
                std::max(std::chrono::ceil<std::chrono::nanoseconds>(*quietFrom - LineSilence::Clock::now()),
                         std::chrono::nanoseconds::zero());
            const timespec limit{static_cast<time_t>(left.count() / 1000000000),
                                 static_cast<long>(left.count() % 1000000000)};
            pollfd port{peer.descriptor(), POLLIN, 0};
            if (::ppoll(&port, 1, &limit, nullptr) != 0)
                return fail("the line was not silent before a request");
        }
        const LibmodbusReader::Read read = peer.readOnce();
        if (!peerReadIsRight(read))
            return fail("a read of libmodbus failed: " + peer.error());
        silence.heard(LineSilence::Clock::now());
        if (logFd < 0)
            continue;
        char text[160];
        int length = 0;
        struct stat status {};
        if (forcer) {
            if (::fstat(logFd, &status) != 0)
                return fail("fstat of the loop's log");
            if (status.st_size == 0)
                length = std::snprintf(text, sizeof text, "%s", kHeader);
        }
        length += std::snprintf(text + length, sizeof text - static_cast<std::size_t>(length), "%lld,1,%d,%d,%d,ok\n",
                                static_cast<long long>(std::chrono::system_clock::now().time_since_epoch().count()),
                                read.registers[3], static_cast<std::int16_t>(read.registers[4]), read.registers[2]);
        if (::write(logFd, text, static_cast<std::size_t>(length)) != length)
            return fail("a line of the loop's log was not written");
        if (forcer && !forcer->written())
            return fail("a forcing of the loop's log failed");
    }
    if (logFd >= 0 && ((forcer && !forcer->finish()) || ::close(logFd) != 0))
        return fail("the loop's log was not forced or closed cleanly");
    return 0;
}

std::string perRead(const std::vector<ChildRun>& runs, long reads)
{
    std::vector<double> cpu, user, system, wall;
    for (const ChildRun& run : runs) {
        cpu.push_back(run.cpuSeconds / static_cast<double>(reads) * 1e6);
        user.push_back(run.userSeconds / static_cast<double>(reads) * 1e6);
        system.push_back(run.systemSeconds / static_cast<double>(reads) * 1e6);
        wall.push_back(run.wallSeconds / static_cast<double>(reads) * 1e6);
    }
    const Summary cpuSummary = summarize(cpu);
    char text[240];
    std::snprintf(text, sizeof text,
                  "%.2f µs CPU a read (user %.2f, system %.2f; rounds %.2f to %.2f), %.1f µs wall a read; medians of "
                  "%zu rounds of %ld reads",
                  cpuSummary.median, summarize(user).median, summarize(system).median, cpuSummary.min, cpuSummary.max,
                  summarize(wall).median, runs.size(), reads);
    return text;
}

double medianCpu(const std::vector<ChildRun>& runs)
{
    std::vector<double> cpu;
    for (const ChildRun& run : runs)
        cpu.push_back(run.cpuSeconds);
    return summarize(cpu).median;
}

// A program's CPU a read with its start and end taken out: its run of
// `reads` less its run of one read beside it, over the reads between.
double readCpu(const ChildRun& run, const ChildRun& start, long reads)
{
    return (run.cpuSeconds - start.cpuSeconds) / static_cast<double>(reads - 1);
}

std::string startText(const std::vector<const std::vector<ChildRun>*>& starts)
{
    std::string text;
    for (const std::vector<ChildRun>* runs : starts) {
        char one[40];
        std::snprintf(one, sizeof one, "%s%.2f ms", text.empty() ? "" : " / ", medianCpu(*runs) * 1e3);
        text += one;
    }
    return text + " (medians)";
}

// The median of the rounds' ratios, with their range, against the goal
// where there is one.
std::string roundRatiosText(const std::vector<double>& ratios, std::optional<double> goal = std::nullopt)
{
    const Summary summary = summarize(ratios);
    char text[200];
    int length =
        std::snprintf(text, sizeof text, "%.3f (rounds %.3f to %.3f", summary.median, summary.min, summary.max);
    if (goal)
        length += std::snprintf(text + length, sizeof text - static_cast<std::size_t>(length), "; goal <= %.2f: %s",
                                *goal, summary.median <= *goal ? "met" : "NOT met");
    std::snprintf(text + length, sizeof text - static_cast<std::size_t>(length), ")");
    return text;
}

// The two simulated sensors of a pair run side by side, one for each
// program: swapped every round, and which program starts first swapped
// every other two rounds (started first costs a percent or two more).
class SensorPair {
public:
    SensorPair() : m_first(kSensor), m_second(kSensor) {}

    // Empty when both run; else why not.
    std::string failure() const
    {
        for (const SimProcess* sensor : {&m_first, &m_second}) {
            if (!sensor->isRunning())
                return "the simulated sensor did not start: " + sensor->error();
        }
        return {};
    }

    // The first program's port in `round`, and the second's.
    std::pair<const std::string&, const std::string&> ports(long round) const
    {
        const bool even = round % 2 == 0;
        return {(even ? m_first : m_second).portPath(), (even ? m_second : m_first).portPath()};
    }

    static bool secondStartsFirst(long round) { return round % 4 >= 2; }

private:
    SimProcess m_first;
    SimProcess m_second;
};

// `cli`'s watch reading `count` times back to back, its lines to `output`
// (empty: standard output, /dev/null here).
std::vector<std::string> watchReadsCommand(const std::string& cli, const std::string& port, long count,
                                           const std::string& output)
{
    std::vector<std::string> command{
        cli, "--port", port, "watch", "--interval", "0", "--count", std::to_string(count), "--format", "csv"};
    if (!output.empty()) {
        command.push_back("--output");
        command.push_back(output);
    }
    return command;
}

// watch against a libmodbus loop doing the same, two by two: each pair runs
// at the same time, each program against a simulated sensor of its own (the
// two sensors swapped every round, which program starts first swapped every
// other two rounds), so that a spell of the machine (this virtual machine's
// costs of a wake-up move by a factor of two to five from one second to the
// next) falls on both alike. Each round gives a ratio; the median of the
// rounds is the figure.
int watchCpu(long reads, long rounds)
{
    const SensorPair sensors;
    if (const std::string failure = sensors.failure(); !failure.empty())
        return fail(failure);
    ScratchFolder folder;
    const std::string log = folder.file("watch.csv");
    const std::string loopLog = folder.file("loop.csv");
    // watch also runs without --output, its lines to /dev/null, set against
    // the loop keeping the silence; with --output FILE against the loop
    // appending each reading to a file too. Each program also runs for one
    // read beside the other: what it costs to start and end (loading its
    // libraries, opening the port, the log), which the figures "a read" then
    // leave out.
    // Where the loop writes its lines: nowhere, to /dev/null as watch's
    // standard output is here, or to a file, plainly or as watch does.
    enum class LoopLog { None, DevNull, Plain, AsWatchDoes };
    const auto loopCommand = [&loopLog](const std::string& port, long count, bool keepSilence, LoopLog logged) {
        std::vector<std::string> command{"/proc/self/exe", "--libmodbus-loop", port, std::to_string(count)};
        if (keepSilence)
            command.push_back("--keep-silence");
        if (logged != LoopLog::None) {
            command.push_back("--log");
            command.push_back(logged == LoopLog::DevNull ? "/dev/null" : loopLog);
        }
        if (logged == LoopLog::AsWatchDoes)
            command.push_back("--as-watch-does");
        return command;
    };
    struct Pair {
        std::vector<ChildRun> watches, loops, watchStarts, loopStarts;
        std::vector<double> withStart, perRead;
    };
    Pair plain, lined, logged, promised;
    std::vector<ChildRun> backToBack;
    const auto runPair = [&](Pair& pair, const std::string& watchPort, const std::string& loopPort,
                             const std::string& watchLog, LoopLog loopLogged, bool loopFirst) {
        const auto [watch, loop] = runSideBySide(watchReadsCommand(THERMO_RTU_CLI_PATH, watchPort, reads, watchLog),
                                                 loopCommand(loopPort, reads, true, loopLogged), loopFirst);
        std::remove(log.c_str());
        std::remove(loopLog.c_str());
        const auto [watchStart, loopStart] =
            runSideBySide(watchReadsCommand(THERMO_RTU_CLI_PATH, watchPort, 1, watchLog),
                          loopCommand(loopPort, 1, true, loopLogged), loopFirst);
        std::remove(log.c_str());
        std::remove(loopLog.c_str());
        for (const ChildRun* run : {&watch, &loop, &watchStart, &loopStart}) {
            if (run->status != 0)
                return false;
        }
        pair.watches.push_back(watch);
        pair.loops.push_back(loop);
        pair.watchStarts.push_back(watchStart);
        pair.loopStarts.push_back(loopStart);
        pair.withStart.push_back(watch.cpuSeconds / loop.cpuSeconds);
        pair.perRead.push_back(readCpu(watch, watchStart, reads) / readCpu(loop, loopStart, reads));
        return true;
    };
    for (long round = 0; round < rounds; ++round) {
        const auto [one, other] = sensors.ports(round);
        const bool loopFirst = SensorPair::secondStartsFirst(round);
        if (!runPair(plain, one, other, "", LoopLog::None, loopFirst) ||
            !runPair(lined, other, one, "", LoopLog::DevNull, loopFirst) ||
            !runPair(logged, one, other, log, LoopLog::Plain, loopFirst) ||
            !runPair(promised, other, one, log, LoopLog::AsWatchDoes, loopFirst))
            return fail("watch or a libmodbus loop failed");
        backToBack.push_back(runChild(loopCommand(other, reads, false, LoopLog::None)));
        if (backToBack.back().status != 0)
            return fail("the libmodbus loop back to back failed");
    }
    printFigure("watch --interval 0 --format csv, to /dev/null", perRead(plain.watches, reads));
    printFigure("libmodbus read loop keeping the silence, beside it", perRead(plain.loops, reads));
    printFigure("watch --interval 0 --format csv, to /dev/null, again", perRead(lined.watches, reads));
    printFigure("libmodbus read loop keeping the silence and writing each reading as a line to /dev/null, beside it",
                perRead(lined.loops, reads));
    printFigure("watch --interval 0 --format csv --output FILE", perRead(logged.watches, reads));
    printFigure("libmodbus read loop keeping the silence and appending each reading to a file, beside it",
                perRead(logged.loops, reads));
    printFigure("watch --interval 0 --format csv --output FILE, again", perRead(promised.watches, reads));
    printFigure("libmodbus read loop keeping the silence and appending each reading to a file as watch does (a "
                "header in an emptied file, forced to the disk within 100 ms by watch's forcing thread), beside it",
                perRead(promised.loops, reads));
    printFigure("libmodbus read loop back to back, alone", perRead(backToBack, reads));
    printFigure("CPU to start, read once and end: watch / libmodbus loop / watch --output FILE / loop with its file",
                startText({&plain.watchStarts, &plain.loopStarts, &logged.watchStarts, &logged.loopStarts}));
    // The goal (<= 1.0) holds against the loops that do what watch does
    // with a reading: write it as a line, to /dev/null or to a file kept as
    // watch keeps its own. The loops that do less are there to show what
    // that costs: the line itself, and the file's header check and forcing.
    struct Comparison {
        const char* against;
        const Pair* pair;
        bool sameWork;
    };
    const Comparison comparisons[] = {
        {"watch to /dev/null / libmodbus loop keeping the silence, writing nothing", &plain, false},
        {"watch to /dev/null / libmodbus loop writing its lines to /dev/null", &lined, true},
        {"watch --output FILE / libmodbus loop appending to a file, without watch's promises", &logged, false},
        {"watch --output FILE / libmodbus loop writing to a file as watch does", &promised, true}};
    for (const auto& [against, pair, sameWork] : comparisons) {
        for (const auto& [start, ratios] : {std::pair{"", &pair->withStart}, {" without the start", &pair->perRead}})
            printFigure(std::string("CPU a read") + start + ", " + against,
                        sameWork ? roundRatiosText(*ratios, 1.0) : roundRatiosText(*ratios));
    }
    return 0;
}

// This build's watch beside another build's (`--other-cli PATH`), to weigh
// a change to watch: the two run at the same time, as the pairs above, each
// against a simulated sensor of its own, their lines to /dev/null. Each
// round gives this build's CPU over the other's; the figure is the median
// of the rounds. Run against a copy of itself it lands within a few per cent
// of 1, which is as fine as it can tell.
int watchAgainstBuild(const std::string& otherCli, long reads, long rounds)
{
    const SensorPair sensors;
    if (const std::string failure = sensors.failure(); !failure.empty())
        return fail(failure);
    std::vector<double> ratios;
    for (long round = 0; round < rounds; ++round) {
        const auto [one, other] = sensors.ports(round);
        const auto [ours, theirs] =
            runSideBySide(watchReadsCommand(THERMO_RTU_CLI_PATH, one, reads, ""),
                          watchReadsCommand(otherCli, other, reads, ""), SensorPair::secondStartsFirst(round));
        if (ours.status != 0 || theirs.status != 0)
            return fail("watch of this build or of " + otherCli + " failed");
        ratios.push_back(ours.cpuSeconds / theirs.cpuSeconds);
    }
    printFigure("CPU of watch --interval 0 --format csv to /dev/null, this build / " + otherCli,
                roundRatiosText(ratios));
    return 0;
}

// Reads a second of `watch --interval 0 --count N+1 --format csv` with the
// given options against `sensor`, timed inside the run: N reads between the
// first line's time stamp and the last's, so that neither the program's
// start nor its end (a broker's connection, its goodbye) is in the figure.
// 0 when the run failed.
double pacedRate(const SimProcess& sensor, const std::vector<std::string>& options, long reads)
{
    ScratchFolder folder;
    const std::string log = folder.file("paced.csv");
    std::vector<std::string> command{THERMO_RTU_CLI_PATH, "--port", sensor.portPath()};
    command.insert(command.end(), options.begin(), options.end());
    for (const std::string& option :
         {std::string("watch"), std::string("--interval"), std::string("0"), std::string("--format"),
          std::string("csv"), std::string("--output"), log, std::string("--count"), std::to_string(reads + 1)})
        command.push_back(option);
    if (runChild(command).status != 0)
        return 0;
    std::ifstream lines(log);
    std::string line, first, last;
    std::getline(lines, line); // the header
    while (std::getline(lines, line)) {
        (first.empty() ? first : last) = line.substr(0, line.find(','));
    }
    const long long span = logTimeMilliseconds(last) - logTimeMilliseconds(first);
    return span > 0 ? reads * 1000.0 / static_cast<double>(span) : 0;
}

int watchRate(long reads)
{
    SimProcess sensor(kPacedSensor);
    if (!sensor.isRunning())
        return fail("the simulated sensor did not start: " + sensor.error());
    const double rate = pacedRate(sensor, {}, reads);
    if (rate == 0)
        return fail("watch failed");
    // Request, silence, answer, silence: 30 characters a read.
    const double limit = kBaud / (30.0 * kBitsPerCharacter);
    char text[200];
    std::snprintf(text, sizeof text,
                  "%.2f reads a second, against the line's %.2f (8 + 3.5 + 15 + 3.5 characters): %.1f %%", rate, limit,
                  rate / limit * 100);
    printFigure("watch --interval 0 at 9600 bit/s, paced", text);
    return 0;
}

// Fetches http://127.0.0.1:`port`/metrics once a second, as a Prometheus
// server scraping every second would, while it lives.
class Scraper {
public:
    explicit Scraper(std::uint16_t port)
        : m_thread([this, port] {
              while (!m_stop) {
                  if (httpGet(port, "/metrics"))
                      ++m_scrapes;
                  for (int i = 0; i < 10 && !m_stop; ++i)
                      std::this_thread::sleep_for(std::chrono::milliseconds(100));
              }
          })
    {
    }
    ~Scraper()
    {
        m_stop = true;
        m_thread.join();
    }
    long scrapes() const { return m_scrapes; }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_scrapes{0};
    std::thread m_thread;
};

int publishing(long reads, long rounds, long rateReads, long rateRuns)
{
    SimProcess sensor(kSensor);
    if (!sensor.isRunning())
        return fail("the simulated sensor did not start: " + sensor.error());
    const std::uint16_t port = freeLocalPort();
    if (port == 0)
        return fail("no free local port");
    MosquittoBroker broker;
    if (!broker.start())
        return fail("mosquitto did not start");
    const std::vector<std::string> publishingOptions{"--metrics", std::to_string(port), "--mqtt",
                                                     "mqtt://127.0.0.1:" + std::to_string(broker.port())};
    const std::vector<std::string> plain{THERMO_RTU_CLI_PATH, "--port", sensor.portPath(), "watch",
                                         "--interval",        "0",      "--count",         std::to_string(reads),
                                         "--format",          "csv"};
    std::vector<std::string> serving = plain;
    serving.insert(serving.end(), publishingOptions.begin(), publishingOptions.end());
    std::vector<ChildRun> plainRuns, servingRuns;
    long scrapes = 0;
    for (long round = 0; round < rounds; ++round) {
        plainRuns.push_back(runChild(plain));
        {
            Scraper scraper(port);
            servingRuns.push_back(runChild(serving));
            scrapes += scraper.scrapes();
        }
        if (plainRuns.back().status != 0 || servingRuns.back().status != 0)
            return fail("watch ended with " + std::to_string(plainRuns.back().status) +
                        ", with --mqtt and --metrics with " + std::to_string(servingRuns.back().status));
    }
    printFigure("watch --interval 0 --format csv", perRead(plainRuns, reads));
    printFigure("the same with --mqtt and --metrics, scraped once a second", perRead(servingRuns, reads));
    printFigure("scrapes answered", std::to_string(scrapes));
    printFigure("CPU a read, with --mqtt and --metrics / plain",
                ratioText(medianCpu(servingRuns), medianCpu(plainRuns), 1.5));

    SimProcess pacedSensor(kPacedSensor);
    if (!pacedSensor.isRunning())
        return fail("the simulated sensor did not start: " + pacedSensor.error());
    // Taking turns, so that a change in the machine's load falls on both.
    std::vector<double> plainRates, servingRates;
    for (long run = 0; run < rateRuns; ++run) {
        plainRates.push_back(pacedRate(pacedSensor, {}, rateReads));
        const Scraper scraper(port);
        servingRates.push_back(pacedRate(pacedSensor, publishingOptions, rateReads));
        if (plainRates.back() == 0 || servingRates.back() == 0)
            return fail("a paced watch failed");
    }
    const auto listed = [](const std::vector<double>& rates) {
        std::string text;
        for (const double rate : rates) {
            char one[16];
            std::snprintf(one, sizeof one, "%s%.3f", text.empty() ? "" : ", ", rate);
            text += one;
        }
        return text;
    };
    const auto [plainLow, plainHigh] = std::minmax_element(plainRates.begin(), plainRates.end());
    const auto [servingLow, servingHigh] = std::minmax_element(servingRates.begin(), servingRates.end());
    // Within the noise: every publishing run inside plain's own spread,
    // widened by that spread on each side.
    const double spread = *plainHigh - *plainLow;
    const bool within = *servingLow >= *plainLow - spread && *servingHigh <= *plainHigh + spread;
    printFigure(
        "watch --interval 0 at 9600 bit/s, paced, taking turns, reads a second",
        "plain " + listed(plainRates) + "; with --mqtt and --metrics " + listed(servingRates) +
            (within ? " (within plain's run-to-run noise: met)" : " (outside plain's run-to-run noise: NOT met)"));
    return 0;
}

int scan()
{
    SimProcess sensor({"--fixed", "--silent"});
    if (!sensor.isRunning())
        return fail("the simulated sensor did not start: " + sensor.error());
    const ChildRun run =
        runChild({THERMO_RTU_CLI_PATH, "--port", sensor.portPath(), "scan", "--bauds", std::to_string(kBaud)});
    if (run.status != 1)
        return fail("scan ended with " + std::to_string(run.status) + ", not 1 (nothing found)");
    const double requestMs = 1000.0 * 8 * kBitsPerCharacter / kBaud;
    const double expected = 247 * (100 + requestMs) / 1000;
    char text[200];
    std::snprintf(text, sizeof text,
                  "%.3f s for 247 addresses, against 247 x (100 ms + %.3f ms) = %.3f s: %+.2f %% "
                  "(goal within 5 %%: %s); CPU %.3f s",
                  run.wallSeconds, requestMs, expected, (run.wallSeconds / expected - 1) * 100,
                  std::abs(run.wallSeconds / expected - 1) <= 0.05 ? "met" : "NOT met", run.cpuSeconds);
    printFigure("scan at 9600 bit/s, nothing answering", text);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const long reads = numberOption(argc, argv, "--reads", 1000);
    const long block = numberOption(argc, argv, "--block", 100);
    const long warmUp = numberOption(argc, argv, "--warm-up", 20);
    const long pacedReads = numberOption(argc, argv, "--paced-reads", 200);
    const long watchReads = numberOption(argc, argv, "--watch-reads", 10000);
    const long scans = numberOption(argc, argv, "--scans", 1);
    const long watchRounds = numberOption(argc, argv, "--watch-rounds", 5);
    const long rateReads = numberOption(argc, argv, "--rate-reads", 300);
    const long rateRuns = numberOption(argc, argv, "--rate-runs", 3);
    if (argc >= 4 && std::string(argv[1]) == "--libmodbus-loop") {
        LoopOptions loop{argv[2], std::strtol(argv[3], nullptr, 10)};
        for (int i = 4; i < argc; ++i) {
            const std::string option = argv[i];
            if (option == "--keep-silence")
                loop.keepSilence = true;
            else if (option == "--as-watch-does")
                loop.asWatchDoes = true;
            else if (option == "--log" && i + 1 < argc)
                loop.log = argv[++i];
            else
                return fail("--libmodbus-loop: unknown option " + option);
        }
        return libmodbusLoop(loop);
    }

    // "--section NAME" runs that one only: round-trip, paced, watch, rate,
    // publishing or scan; "--other-cli PATH" adds watch beside another
    // build's.
    std::string only;
    std::string otherCli;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--section")
            only = argv[i + 1];
        if (std::string(argv[i]) == "--other-cli")
            otherCli = argv[i + 1];
    }
    const auto runs = [&](const char* section) { return only.empty() || only == section; };

    // Blocked as in the program; no stop is expected here.
    StopSignals stops;
    if (runs("round-trip")) {
        if (int status = roundTrip(stops, reads, block, warmUp))
            return status;
    }
    if (runs("paced")) {
        if (int status = paced(stops, pacedReads, std::min(block, pacedReads), std::min(warmUp, 5L)))
            return status;
    }
    if (runs("watch")) {
        if (int status = watchCpu(watchReads, watchRounds))
            return status;
    }
    if (!otherCli.empty() && runs("watch-builds")) {
        if (int status = watchAgainstBuild(otherCli, watchReads, watchRounds))
            return status;
    }
    if (runs("rate")) {
        if (int status = watchRate(rateReads))
            return status;
    }
    if (runs("publishing")) {
        if (int status = publishing(watchReads, watchRounds, rateReads, rateRuns))
            return status;
    }
    for (long i = 0; runs("scan") && i < scans; ++i) {
        if (int status = scan())
            return status;
    }
    return 0;
}

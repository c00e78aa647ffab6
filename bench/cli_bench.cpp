// thermo-rtu-cli against libmodbus, side by side in one run:
//  1. round trip: back-to-back reads of registers 0 to 4 over the simulated
//     sensor's pseudo-terminal, the command line's exchange core (the code
//     behind `read` and `watch`) and modbus_read_registers taking turns in
//     blocks;
//  2. the line's limit: the same against the sensor pacing its answers at
//     9600 bit/s, 8N2;
//  3. CPU: `watch --interval 0 --count N --format csv --output FILE` against
//     a libmodbus read loop keeping the same silence before each request
//     (also one appending each reading to a file), and one reading back to
//     back, all child processes, taking turns; each also for one read, so
//     that the CPU a read is given without the start and end too;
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
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/bench_options.h"
#include "bench/bench_support.h"
#include "bench/libmodbus_reader.h"
#include "cli/command_port.h"
#include "cli/master.h"
#include "cli/stop_signals.h"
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

// Runs a program to its end, its output to /dev/null, with its own CPU time.
ChildRun runChild(const std::vector<std::string>& command)
{
    ChildRun run;
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> store = command;
    std::vector<char*> argv;
    for (std::string& argument : store)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const BenchClock::time_point start = BenchClock::now();
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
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

// The libmodbus read loop, run by this program as a child of itself so that
// both are measured alike, start-up included. With `keepSilence` it keeps the
// silence before each request that watch's master keeps (LineSilence: a
// frame gap since the answer's last byte), waiting for it the way the master
// does, in ppoll on the port with the time left as its timeout; libmodbus
// keeps none of its own. Without, it reads back to back.
// With `log`, each reading is also appended to that file as a line of
// values, one write(2) a line, as a logging script would.
int libmodbusLoop(const std::string& path, long reads, bool keepSilence, const char* log)
{
    LibmodbusReader peer(path, kBaud);
    if (!peer.connect())
        return fail(peer.error());
    const int logFd = log == nullptr ? -1 : ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (log != nullptr && logFd < 0)
        return fail(std::string("cannot open ") + log);
    const LineSettings line{kBaud};
    LineSilence silence;
    for (long i = 0; i < reads; ++i) {
        for (std::optional<LineSilence::Clock::time_point> quietFrom = silence.quietFrom(line);
             keepSilence && quietFrom && LineSilence::Clock::now() < *quietFrom;) {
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
        if (logFd >= 0) {
            char line[96];
            const int length = std::snprintf(
                line, sizeof line, "%lld,1,%d,%d,%d,ok\n",
                static_cast<long long>(std::chrono::system_clock::now().time_since_epoch().count()),
                read.registers[3], static_cast<std::int16_t>(read.registers[4]), read.registers[2]);
            if (::write(logFd, line, static_cast<std::size_t>(length)) != length)
                return fail("a line of the loop's log was not written");
        }
    }
    if (logFd >= 0)
        ::close(logFd);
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

// A program's CPU a read with its start and end taken out: each round's run
// of `reads` less the same round's run of one read, over the reads between;
// the median of the rounds, in seconds.
double medianReadCpu(const std::vector<ChildRun>& runs, const std::vector<ChildRun>& starts, long reads)
{
    std::vector<double> perRead;
    for (std::size_t i = 0; i < runs.size() && i < starts.size(); ++i)
        perRead.push_back((runs[i].cpuSeconds - starts[i].cpuSeconds) / static_cast<double>(reads - 1));
    return summarize(perRead).median;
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

int watchCpu(long reads, long rounds)
{
    SimProcess sensor(kSensor);
    if (!sensor.isRunning())
        return fail("the simulated sensor did not start: " + sensor.error());
    char folder[] = "/tmp/thermo-rtu-cli-bench-XXXXXX";
    if (::mkdtemp(folder) == nullptr)
        return fail("mkdtemp");
    const std::string log = std::string(folder) + "/watch.csv";
    // Taking turns, so that a change in the machine's load falls on all.
    // watch also runs without --output, its lines to /dev/null, which shows
    // what writing the log and forcing it to the disk cost.
    // Each program also runs for one read in every round: what it costs to
    // start and end (loading its libraries, opening the port, the log), which
    // the figures "a read" then leave out.
    const auto watchLogged = [&](long count) {
        return std::vector<std::string>{THERMO_RTU_CLI_PATH, "--port", sensor.portPath(), "watch", "--interval",
                                        "0", "--count", std::to_string(count), "--format", "csv", "--output", log};
    };
    const auto watchUnlogged = [&](long count) {
        return std::vector<std::string>{THERMO_RTU_CLI_PATH, "--port", sensor.portPath(), "watch", "--interval",
                                        "0", "--count", std::to_string(count), "--format", "csv"};
    };
    const auto loopSilent = [&](long count) {
        return std::vector<std::string>{"/proc/self/exe", "--libmodbus-loop", sensor.portPath(),
                                        std::to_string(count), "--keep-silence"};
    };
    const std::string loopLog = std::string(folder) + "/loop.csv";
    const auto loopLogged = [&](long count) {
        return std::vector<std::string>{
            "/proc/self/exe", "--libmodbus-loop", sensor.portPath(), std::to_string(count), "--keep-silence", "--log",
            loopLog};
    };
    std::vector<ChildRun> watches, unloggedWatches, silentLoops, loops, watchStarts, unloggedStarts, loopStarts,
        loggingLoops, loggingLoopStarts;
    for (long round = 0; round < rounds; ++round) {
        watches.push_back(runChild(watchLogged(reads)));
        std::remove(log.c_str());
        watchStarts.push_back(runChild(watchLogged(1)));
        std::remove(log.c_str());
        unloggedWatches.push_back(runChild(watchUnlogged(reads)));
        unloggedStarts.push_back(runChild(watchUnlogged(1)));
        silentLoops.push_back(runChild(loopSilent(reads)));
        loopStarts.push_back(runChild(loopSilent(1)));
        loops.push_back(runChild({"/proc/self/exe", "--libmodbus-loop", sensor.portPath(), std::to_string(reads)}));
        loggingLoops.push_back(runChild(loopLogged(reads)));
        std::remove(loopLog.c_str());
        loggingLoopStarts.push_back(runChild(loopLogged(1)));
        std::remove(loopLog.c_str());
        for (const std::vector<ChildRun>* runs : {&watches, &unloggedWatches, &silentLoops, &loops, &watchStarts,
                                                  &unloggedStarts, &loopStarts, &loggingLoops, &loggingLoopStarts}) {
            if (runs->back().status != 0)
                return fail("watch or a libmodbus loop ended with " + std::to_string(runs->back().status));
        }
    }
    ::rmdir(folder);
    printFigure("watch --interval 0 --format csv --output FILE", perRead(watches, reads));
    printFigure("watch --interval 0 --format csv, to /dev/null", perRead(unloggedWatches, reads));
    printFigure("libmodbus read loop keeping the silence", perRead(silentLoops, reads));
    printFigure("libmodbus read loop back to back", perRead(loops, reads));
    printFigure("CPU to start, read once and end: watch --output FILE / watch to /dev/null / libmodbus loop",
                startText({&watchStarts, &unloggedStarts, &loopStarts}));
    printFigure("CPU a read, watch / libmodbus loop keeping the silence",
                ratioText(medianCpu(watches), medianCpu(silentLoops), 1.0));
    printFigure("CPU a read, watch to /dev/null / libmodbus loop keeping the silence",
                ratioText(medianCpu(unloggedWatches), medianCpu(silentLoops), 1.0));
    const double loggedRead = medianReadCpu(watches, watchStarts, reads);
    const double unloggedRead = medianReadCpu(unloggedWatches, unloggedStarts, reads);
    const double loopRead = medianReadCpu(silentLoops, loopStarts, reads);
    const double loggingLoopRead = medianReadCpu(loggingLoops, loggingLoopStarts, reads);
    char readsText[200];
    std::snprintf(readsText, sizeof readsText,
                  "watch --output FILE %.2f µs, watch to /dev/null %.2f µs, libmodbus loop keeping the silence %.2f µs",
                  loggedRead * 1e6, unloggedRead * 1e6, loopRead * 1e6);
    printFigure("CPU a read without the start and end (medians of (N reads - 1 read) / (N - 1))", readsText);
    printFigure("CPU a read without the start, watch / libmodbus loop keeping the silence",
                ratioText(loggedRead, loopRead, 1.0));
    printFigure("CPU a read without the start, watch to /dev/null / libmodbus loop keeping the silence",
                ratioText(unloggedRead, loopRead, 1.0));
    char logText[120];
    std::snprintf(logText, sizeof logText, "%.2f µs", loggingLoopRead * 1e6);
    printFigure("CPU a read without the start, libmodbus loop keeping the silence and writing each line to a file",
                logText);
    printFigure("CPU a read without the start, watch --output FILE / libmodbus loop writing to a file",
                ratioText(loggedRead, loggingLoopRead, 1.0));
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
    // --libmodbus-loop PORT N [--keep-silence [--log FILE]]
    if (argc >= 4 && argc <= 7 && std::string(argv[1]) == "--libmodbus-loop")
        return libmodbusLoop(argv[2], std::strtol(argv[3], nullptr, 10),
                             argc >= 5 && std::string(argv[4]) == "--keep-silence",
                             argc == 7 && std::string(argv[5]) == "--log" ? argv[6] : nullptr);

    // "--section NAME" runs that one only: round-trip, paced, watch, rate,
    // publishing or scan.
    std::string only;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--section")
            only = argv[i + 1];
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

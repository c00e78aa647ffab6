// thermo-rtu-cli watch with 8 sensors on one line, the simulator pacing its
// answers at 9600 bit/s, 8N2 (thermo-rtu-sim --pace), the built program run
// as a child and timed by the lines of its CSV log:
//  1. all answering, back to back: a round against the wire time of its
//     frames and the silences between them;
//  2. one of the 8 silent: how far the other 7 stray from the interval, and
//     what the silent one costs, per try and per round;
//  3. the port gone and back behind its link: from the port's return to the
//     end of the first good read, against the retry interval in effect.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_options.h"
#include "bench/bench_support.h"
#include "sim/sim_process.h"
#include "tests/support/child_process.h"
#include "tests/support/log_time.h"

namespace {

using namespace std::chrono_literals;

constexpr int kBaud = 9600;
constexpr int kSensors = 8;
constexpr int kSilent = 4;
constexpr double kBitsPerCharacter = 11;
// A request, the device's silence before it answers, a 15-byte answer and the
// master's silence before the next request.
constexpr double kCharactersPerRead = 8 + 3.5 + 15 + 3.5;
constexpr double kRequestCharacters = 8;

double charactersMs(double characters)
{
    return 1000.0 * characters * kBitsPerCharacter / kBaud;
}

int fail(const std::string& what)
{
    std::fprintf(stderr, "bus_bench: %s\n", what.c_str());
    return 1;
}

std::string text(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string text(const char* format, ...)
{
    char buffer[400];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
    return buffer;
}

// A line of the CSV log: time,address,to_c,ta_c,emissivity,verdict,turnaround_ms.
struct LogLine {
    double timeMs = 0; // since the epoch, to the millisecond the log gives
    int address = 0;
    std::string verdict;
    double turnaroundMs = -1; // none: -1
};

std::vector<LogLine> logLines(const std::string& path)
{
    std::vector<LogLine> lines;
    std::ifstream log(path);
    std::string line;
    std::getline(log, line); // the header
    while (std::getline(log, line)) {
        std::vector<std::string> fields;
        std::stringstream split(line);
        for (std::string field; std::getline(split, field, ',');)
            fields.push_back(field);
        if (fields.size() < 6)
            continue;
        LogLine parsed{static_cast<double>(logTimeMilliseconds(fields[0])), std::stoi(fields[1]), fields[5], -1};
        if (fields.size() == 7 && !fields[6].empty())
            parsed.turnaroundMs = std::stod(fields[6]);
        lines.push_back(parsed);
    }
    return lines;
}

// Rounds of kSensors lines; a round's lines in the order written.
std::vector<std::vector<LogLine>> roundsOf(const std::vector<LogLine>& lines)
{
    std::vector<std::vector<LogLine>> rounds;
    for (std::size_t i = 0; i + kSensors <= lines.size(); i += kSensors)
        rounds.emplace_back(lines.begin() + static_cast<long>(i), lines.begin() + static_cast<long>(i + kSensors));
    return rounds;
}

const LogLine* lineOf(const std::vector<LogLine>& round, int address)
{
    const auto found =
        std::find_if(round.begin(), round.end(), [&](const LogLine& line) { return line.address == address; });
    return found == round.end() ? nullptr : &*found;
}

std::vector<std::string> simOptions(const std::vector<std::string>& more)
{
    std::vector<std::string> options{
        "--fixed", "--pace", "--baud", std::to_string(kBaud), "--address", "1-" + std::to_string(kSensors)};
    options.insert(options.end(), more.begin(), more.end());
    return options;
}

std::vector<std::string> watchCommand(const std::string& port, const std::string& log,
                                      const std::vector<std::string>& options)
{
    std::vector<std::string> command{
        THERMO_RTU_CLI_PATH, "--port", port,       "--address", "1-" + std::to_string(kSensors), "watch",
        "--format",          "csv",    "--output", log};
    command.insert(command.end(), options.begin(), options.end());
    return command;
}

bool runWatch(const std::vector<std::string>& command, std::string& failure)
{
    ChildProcess watch(command);
    const ProcessResult result = watch.finish(10min);
    if (result.status == 0)
        return true;
    failure = "watch ended with " + std::to_string(result.status) + ": " + result.err;
    return false;
}

// 1. Back to back: a round is the time from its first line to the next
// round's first, which holds the silence before that one.
int allAnswering(const std::string& folder, long rounds)
{
    SimProcess sim(simOptions({}));
    if (!sim.isRunning())
        return fail("the simulator did not start: " + sim.error());
    const std::string log = folder + "/all.csv";
    std::string failure;
    if (!runWatch(watchCommand(sim.portPath(), log, {"--interval", "0", "--count", std::to_string(rounds + 1)}),
                  failure))
        return fail(failure);
    const std::vector<std::vector<LogLine>> all = roundsOf(logLines(log));
    std::vector<double> durations, turnarounds, steps;
    for (std::size_t r = 0; r + 1 < all.size(); ++r) {
        for (std::size_t i = 0; i < all[r].size(); ++i) {
            const LogLine& line = all[r][i];
            if (line.verdict != "ok")
                return fail("a read of sensor " + std::to_string(line.address) + " was " + line.verdict);
            turnarounds.push_back(line.turnaroundMs);
            const LogLine& next = i + 1 < all[r].size() ? all[r][i + 1] : all[r + 1][0];
            steps.push_back(next.timeMs - line.timeMs);
        }
        durations.push_back(all[r + 1][0].timeMs - all[r][0].timeMs);
    }
    const double wire = charactersMs(kSensors * kCharactersPerRead);
    const Summary summary = summarize(durations);
    const double mean = (all.back()[0].timeMs - all.front()[0].timeMs) / static_cast<double>(all.size() - 1);
    printFigure("round of 8 reads at 9600 bit/s, wire time",
                text("%.3f ms (8 x (8 + 3.5 + 15 + 3.5) characters x 11 bits)", wire));
    printFigure("round of 8 reads, measured",
                text("mean %.2f ms = %.4f x the wire time; median %.0f ms, max %.0f ms = %.4f x (%zu rounds, "
                     "to the millisecond of the log)",
                     mean, mean / wire, summary.median, summary.max, summary.max / wire, durations.size()));
    printFigure("a read in the round",
                text("request to the answer's last byte: median %.3f ms against %.3f ms on the wire (8 + 3.5 + 15 "
                     "characters); from one read's start to the next: median %.1f ms against %.3f ms",
                     summarize(turnarounds).median, charactersMs(8 + 3.5 + 15), summarize(steps).median,
                     charactersMs(kCharactersPerRead)));
    const auto within = std::count_if(durations.begin(), durations.end(), [&](double ms) { return ms <= 1.05 * wire; });
    printFigure("round within 1.05 x the wire time",
                text("%ld of %zu rounds (goal: all, %s)", static_cast<long>(within), durations.size(),
                     summary.max <= 1.05 * wire ? "met" : "NOT met"));
    return 0;
}

// 2a. At an interval: each of the other 7 sensors' reads, one round to the
// next, against the interval. With `silent`, sensor kSilent does not answer;
// without, the same 7 are measured with all 8 answering, which shows the
// jitter of the machine itself.
int atInterval(const std::string& folder, long intervalMs, long timeoutMs, long rounds, bool silent)
{
    SimProcess sim(simOptions({}));
    if (!sim.isRunning())
        return fail("the simulator did not start: " + sim.error());
    if (silent && !sim.control("silent " + std::to_string(kSilent)))
        return fail(sim.error());
    const std::string log = folder + (silent ? "/silent-interval.csv" : "/all-interval.csv");
    std::string failure;
    if (!runWatch(watchCommand(sim.portPath(), log,
                               {"--interval", std::to_string(intervalMs), "--timeout", std::to_string(timeoutMs),
                                "--count", std::to_string(rounds)}),
                  failure))
        return fail(failure);
    const std::vector<std::vector<LogLine>> all = roundsOf(logLines(log));
    // From the round after the third failure on, the silent sensor is
    // offline; the rounds before carry its timeouts in its turn.
    std::vector<double> steady;
    double beforeWorst = 0;
    std::size_t tries = 0;
    std::size_t offlineLines = 0;
    for (std::size_t r = 0; r < all.size(); ++r) {
        const LogLine* quiet = lineOf(all[r], kSilent);
        if (r >= 3 && quiet != nullptr && quiet->verdict == "timeout: no reply")
            ++tries;
        if (quiet != nullptr && quiet->verdict == "offline")
            ++offlineLines;
        if (r == 0)
            continue;
        for (int address = 1; address <= kSensors; ++address) {
            if (address == kSilent)
                continue;
            const double step = lineOf(all[r], address)->timeMs - lineOf(all[r - 1], address)->timeMs;
            const double off = std::abs(step - static_cast<double>(intervalMs));
            if (r >= 4)
                steady.push_back(off);
            else
                beforeWorst = std::max(beforeWorst, off);
        }
    }
    const Summary off = summarize(steady);
    const auto within = std::count_if(steady.begin(), steady.end(), [](double ms) { return ms <= 10; });
    const std::string spread = text("median %.0f ms, p99 %.0f ms, max %.0f ms; %ld of %zu within 10 ms", off.median,
                                    off.p99, off.max, static_cast<long>(within), steady.size());
    if (!silent) {
        printFigure(
            text("all 8 answering, interval %ld ms: the same 7, steps off the interval from round 5 on", intervalMs),
            spread);
        return 0;
    }
    printFigure(text("one of 8 silent, interval %ld ms, timeout %ld ms", intervalMs, timeoutMs),
                text("%zu rounds: the silent sensor read 3 times before offline and tried %zu times after, %zu "
                     "offline lines",
                     all.size(), tries, offlineLines));
    printFigure("the other 7, steps off the interval once the silent one is offline",
                spread + (off.max <= 10 ? " (goal: all, met)" : " (goal: all, NOT met)"));
    printFigure("the other 7, largest step off the interval while it fails its first 3 reads",
                text("%.0f ms (the sensors after it wait its timeout in rounds 1 to 3)", beforeWorst));
    return 0;
}

// 2b. Back to back: a round with a try against one without.
int silentBackToBack(const std::string& folder, long timeoutMs, long rounds)
{
    SimProcess sim(simOptions({}));
    if (!sim.isRunning())
        return fail("the simulator did not start: " + sim.error());
    if (!sim.control("silent " + std::to_string(kSilent)))
        return fail(sim.error());
    const std::string log = folder + "/silent-back-to-back.csv";
    std::string failure;
    if (!runWatch(watchCommand(sim.portPath(), log,
                               {"--interval", "0", "--timeout", std::to_string(timeoutMs), "--count",
                                std::to_string(rounds + 1)}),
                  failure))
        return fail(failure);
    const std::vector<std::vector<LogLine>> all = roundsOf(logLines(log));
    std::vector<double> plain, tried;
    std::size_t timeouts = 0;
    for (std::size_t r = 0; r < all.size(); ++r) {
        const LogLine* silent = lineOf(all[r], kSilent);
        const bool isTry = silent != nullptr && silent->verdict == "timeout: no reply";
        timeouts += isTry ? 1 : 0;
        if (r < 3 || r + 1 >= all.size())
            continue;
        (isTry ? tried : plain).push_back(all[r + 1][0].timeMs - all[r][0].timeMs);
    }
    if (plain.empty() || tried.empty())
        return fail("no round with a try, or none without, in " + std::to_string(all.size()) + " rounds");
    const double plainMs = summarize(plain).median;
    const double triedMs = summarize(tried).median;
    const double expected = charactersMs(kRequestCharacters + 3.5) + static_cast<double>(timeoutMs);
    printFigure(text("one of 8 silent, back to back, timeout %ld ms", timeoutMs),
                text("%zu rounds, %zu timeouts of the silent sensor (3 before offline, %zu tries); a round %.0f ms "
                     "(median of %zu) without a try, %.0f ms (median of %zu) with one",
                     all.size(), timeouts, timeouts - 3, plainMs, plain.size(), triedMs, tried.size()));
    printFigure("cost of a try", text("%.0f ms, against its request, the silence before it and the timeout: %.1f ms",
                                      triedMs - plainMs, expected));
    return 0;
}

// When the port is tried again after a loss at `lost`: 0.5 s later, then at
// intervals doubling up to 10 s.
std::vector<double> reopenTries(double lostMs)
{
    std::vector<double> tries;
    double wait = 500;
    for (double at = lostMs + wait; tries.size() < 40; at += wait) {
        tries.push_back(at);
        wait = std::min(wait * 2, 10000.0);
    }
    return tries;
}

double systemNowMs()
{
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The log's lines once `done` holds for them, looked at every 20 ms; none
// after `deadline`.
template <typename Done>
std::vector<LogLine> linesOnce(const std::string& log, Done done, std::chrono::milliseconds deadline)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        std::vector<LogLine> lines = logLines(log);
        if (done(lines))
            return lines;
        if (std::chrono::steady_clock::now() >= end)
            return {};
        std::this_thread::sleep_for(20ms);
    }
}

// 3. The port gone for each of `gaps` in turn, behind a link, watch at a
// round a second; the first good read after each return against the retry
// interval in effect then.
int portBack(const std::string& folder, long timeoutMs, const std::vector<long>& gaps)
{
    const std::string link = folder + "/sensors";
    SimProcess sim(simOptions({"--link", link}));
    if (!sim.isRunning())
        return fail("the simulator did not start: " + sim.error());
    const std::string log = folder + "/port.csv";
    ChildProcess watch(watchCommand(link, log, {"--interval", "1000", "--timeout", std::to_string(timeoutMs)}));
    if (!watch.started())
        return fail("watch did not start");
    const double readMs = charactersMs(kCharactersPerRead);
    const auto goodAfter = [](double since) {
        return [since](const std::vector<LogLine>& lines) {
            return std::any_of(lines.begin(), lines.end(),
                               [&](const LogLine& line) { return line.verdict == "ok" && line.timeMs >= since; });
        };
    };
    if (linesOnce(log, goodAfter(0), 20s).empty())
        return fail("watch wrote no good read");
    for (const long gone : gaps) {
        const double vanishedMs = systemNowMs();
        if (!sim.control("vanish-port"))
            return fail(sim.error());
        // The time the port stays away is what is varied here.
        std::this_thread::sleep_for(std::chrono::milliseconds(gone));
        if (!sim.control("restore-port"))
            return fail(sim.error());
        const double backMs = systemNowMs();
        // The log's times are truncated to the millisecond.
        const std::vector<LogLine> lines = linesOnce(log, goodAfter(backMs - 1), 30s);
        const auto lost = std::find_if(lines.begin(), lines.end(), [&](const LogLine& line) {
            return line.verdict == "port lost" && line.timeMs >= vanishedMs - 1;
        });
        const auto good = std::find_if(lines.begin(), lines.end(), [&](const LogLine& line) {
            return line.verdict == "ok" && line.timeMs >= backMs - 1;
        });
        if (lost == lines.end() || good == lines.end())
            return fail("no port lost line, or no good read after the port came back");
        const double goodEnd = good->timeMs + good->turnaroundMs;
        const std::vector<double> tries = reopenTries(lost->timeMs);
        const auto next = std::find_if(tries.begin(), tries.end(), [&](double at) { return at >= backMs; });
        const double interval = next == tries.begin() ? 500 : *next - *(next - 1);
        const double delay = goodEnd - backMs;
        printFigure(text("port gone %.1f s", static_cast<double>(gone) / 1000),
                    text("first good read ended %.0f ms after it was back; retry "
                         "interval in effect %.1f s + one read %.1f ms = %.0f ms: %s",
                         delay, interval / 1000, readMs, interval + readMs,
                         delay <= interval + readMs ? "within" : "NOT within"));
    }
    watch.signal(SIGTERM);
    const ProcessResult result = watch.finish(20s);
    return result.status == 0 ? 0 : fail("watch ended with " + std::to_string(result.status) + ": " + result.err);
}

} // namespace

int main(int argc, char** argv)
{
    const long rounds = numberOption(argc, argv, "--rounds", 100);
    const long intervalMs = numberOption(argc, argv, "--interval", 500);
    const long timeoutMs = numberOption(argc, argv, "--timeout", 200);
    const long silentRounds = numberOption(argc, argv, "--silent-rounds", 60);
    std::string only;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--section")
            only = argv[i + 1];
    }
    const auto runs = [&](const char* section) { return only.empty() || only == section; };

    char pattern[] = "/tmp/thermo-rtu-bus-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr)
        return fail("mkdtemp");
    const std::string folder = pattern;
    int status = 0;
    if (status == 0 && runs("round"))
        status = allAnswering(folder, rounds);
    if (status == 0 && runs("silent")) {
        status = atInterval(folder, intervalMs, timeoutMs, silentRounds, false);
        if (status == 0)
            status = atInterval(folder, intervalMs, timeoutMs, silentRounds, true);
        if (status == 0)
            status = silentBackToBack(folder, timeoutMs, rounds);
    }
    if (status == 0 && runs("port"))
        status = portBack(folder, timeoutMs, {700, 2500, 6000, 12000});
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return status;
}

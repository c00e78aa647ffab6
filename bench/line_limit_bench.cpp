// Against the line's limit: the simulated sensor paces its answer at 9600
// baud, 8N2, counts the request's own time on the line and leaves it silent
// for 3.5 characters before it answers; a read of five registers then needs
// 8 + 3.5 + 15 characters of 11 bits on the wire. Reads through the window
// are timed from the click to the values shown, libmodbus's for comparison.

#include <cstdio>
#include <vector>

#include "app/fonts.h"
#include "bench/bench_options.h"
#include "bench/bench_window.h"
#include "bench/libmodbus_reader.h"
#include "bench/stamping_port_system.h"
#include "sim/sim_process.h"

namespace {

constexpr int kBaud = 9600;
// An 8-byte request, the 3.5-character silence before the answer (the
// frame gap at 9600 bit/s) and a 15-byte answer.
constexpr double kCharacters = 8 + 3.5 + 15;
// A start bit, 8 data bits and, as 8N2 has no parity, 2 stop bits.
constexpr int kBitsPerCharacter = 11;
// Allowed excess of the median: with a limit of 30.365 ms, the goal is met up to 30.972 ms.
constexpr double kGoalPercent = 2.0;

int fail(const std::string& what)
{
    std::fprintf(stderr, "line_limit_bench: %s\n", what.c_str());
    return 1;
}

std::string overLimit(const Summary& summary, double limitMs)
{
    // A median of 30.9 ms against a limit of 30.365 ms reads +1.76 %; a negative figure means
    // under the wire time.
    char text[200];
    std::snprintf(text, sizeof text, "median %.3f ms = %+.2f %% over the wire time, p99 %.3f ms = %+.2f %%",
                  summary.median, (summary.median / limitMs - 1) * 100, summary.p99,
                  (summary.p99 / limitMs - 1) * 100);
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    const long reads = numberOption(argc, argv, "--reads", 200);
    const long warmUp = numberOption(argc, argv, "--warm-up", 5);
    const bool withTrendAndRecord = flagOption(argc, argv, "--trend-and-record");

    useOffscreenUnlessSet();
    BenchApplication application(argc, argv);
    installFontStandIns();

    SimProcess sensor({"--fixed", "--pace", "--baud", std::to_string(kBaud), "--to", "25.34", "--ta", "-1.00",
                       "--emissivity", "95"});
    if (!sensor.isRunning())
        return fail("the simulated sensor did not start: " + sensor.error());

    // The window's port calls pass through unchanged; the stamps tell the
    // simulator's share of a read from the window's.
    ExchangeStamps stamps;
    StampingPortSystem ports(stamps);
    BenchWindow window(ports);
    window.setRead(1, 0, 5);
    // Started before the first read, so the record covers the warm-up too: at the defaults a
    // header and 205 reads, 206 lines.
    if (withTrendAndRecord && !window.showTrendAndRecord())
        return fail("the trend or the record did not start: " + window.boxesShown().join(QStringLiteral("; ")).toStdString());
    // The values the sensor was started with, temperatures in hundredths: 25.34 is 2534 and -1.00
    // is -100.
    TimedWindowReads windowReads(application, window, expectedValues(2534, -100, 95));
    if (!window.open(sensor.portPath(), kBaud))
        return fail("the window did not open " + sensor.portPath());
    // 26.5 characters x 11 bits = 291.5 bits, which take 30.365 ms at 9600 bit/s.
    const double limitMs = 1000.0 * kCharacters * kBitsPerCharacter / kBaud;
    // The same limit in the clock's own unit, to be subtracted from measured spans.
    const auto limit = std::chrono::duration_cast<BenchClock::duration>(std::chrono::duration<double, std::milli>(limitMs));
    std::vector<double> ours, toWrite, lastByteLate, lastByteToShown, painting;
    // Both counters must run on through the stamps.clear() in the loop: their growth covers the
    // warm-up reads too, hence the later division by warmUp + reads, 205 at the defaults.
    const int wakesBefore = stamps.dataWakes.load();
    const int readOutsBefore = stamps.readOuts.load();
    for (long i = 0; i < warmUp + reads; ++i) {
        // Cleared before each read, so the stamps loaded below belong to this read and not to an
        // earlier one.
        stamps.clear();
        const TimedRead read = windowReads.readOnce();
        if (!read.ok)
            return fail("window read " + std::to_string(i) + ": " + read.failure);
        // Warm-up reads must succeed like the others, but their times are dropped.
        if (i < warmUp)
            continue;
        // The total from click to shown is cut at two stamps, the end of the write and the last
        // data wake. So for each read toWrite, lastByteLate plus the limit, and lastByteToShown
        // add up to it.
        ours.push_back(millisecondsOf(read.shown - read.issued));
        toWrite.push_back(millisecondsOf(between(read.issued, stamps.writeEnd.load())));
        // The simulator counts the wire time from when it took the request's
        // first byte, just after the write.
        lastByteLate.push_back(millisecondsOf(between(stamps.writeEnd.load(), stamps.lastDataWake.load()) - limit));
        lastByteToShown.push_back(millisecondsOf(between(stamps.lastDataWake.load(), read.shown)));
        painting.push_back(millisecondsOf(read.painting));
    }
    const double wakesPerRead = static_cast<double>(stamps.dataWakes.load() - wakesBefore) / static_cast<double>(warmUp + reads);
    const double readOutsPerRead = static_cast<double>(stamps.readOuts.load() - readOutsBefore) / static_cast<double>(warmUp + reads);
    // Closed before libmodbus opens the same port, or two readers would compete for the answer's
    // bytes.
    window.close();
    if (withTrendAndRecord)
        std::printf("Trend open, record running: %ld lines written (header and one per window read)\n",
                    window.stopRecordAndCountLines());

    LibmodbusReader peer(sensor.portPath(), kBaud);
    if (!peer.connect())
        return fail(peer.error());
    std::vector<double> theirs;
    // The same simulator, warm-up and number of reads as for the window, so that the two medians
    // can be compared.
    for (long i = 0; i < warmUp + reads; ++i) {
        const LibmodbusReader::Read read = peer.readOnce();
        if (!read.ok)
            return fail("libmodbus read " + std::to_string(i) + ": " + peer.error());
        if (i >= warmUp)
            theirs.push_back(millisecondsOf(read.time));
    }
    peer.close();

    const Summary ourSummary = summarize(ours);
    const Summary theirSummary = summarize(theirs);
    char limitText[80];
    std::snprintf(limitText, sizeof limitText, "%.3f ms (%.1f characters x %d bits at %d bit/s)", limitMs, kCharacters,
                  kBitsPerCharacter, kBaud);
    printFigure("wire time of a read of 5 registers", limitText);
    printFigure("paced round trip, thermo-rtu window", describe(ourSummary, "ms", 3));
    // Only the median is held against the goal; the p99 is printed for information.
    printFigure("paced round trip, thermo-rtu over the limit",
                overLimit(ourSummary, limitMs) + (ourSummary.median <= limitMs * (1 + kGoalPercent / 100)
                                                      ? " (goal: median within 2 %: met)"
                                                      : " (goal: median within 2 %: not met)"));
    std::printf("Window reads (means add up to the total, medians need not):\n");
    std::printf("  %-74s %9s %9s\n", "", "median", "mean");
    auto step = [](const char* what, const std::vector<double>& samples) {
        const Summary summary = summarize(samples);
        std::printf("  %-74s %6.3f ms %6.3f ms\n", what, summary.median, summary.mean);
    };
    step("click -> request written", toWrite);
    step("written -> the last answer byte wakes the monitor, less the wire time", lastByteLate);
    step("that wake -> values shown", lastByteToShown);
    // Taking the limit off each total makes this row's mean the sum of the three means above it,
    // since lastByteLate already has the limit taken off.
    step("total less the wire time", [&] {
        std::vector<double> over;
        for (const double total : ours)
            over.push_back(total - limitMs);
        return over;
    }());
    // Painting falls within the steps above, so it must not be added to them.
    step("of which overlapping: painting in the window thread", painting);
    std::printf("  per read: %.1f monitor wakes with characters, %.1f notifications answered\n", wakesPerRead,
                readOutsPerRead);
    printFigure("paced round trip, libmodbus", describe(theirSummary, "ms", 3));
    printFigure("paced round trip, libmodbus over the limit", overLimit(theirSummary, limitMs));
    return 0;
}

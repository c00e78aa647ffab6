// Round trip against a peer: reads of registers 0 to 4 from the simulated
// sensor over its pseudo-terminal, through the real window and its monitor
// thread, and the same reads with libmodbus, in blocks taking turns. A third
// master in the same turns, the window's serial link without the window,
// tells where the difference goes.

#include <cstdio>
#include <vector>

#include "app/fonts.h"
#include "bench/bare_link_reader.h"
#include "bench/bench_options.h"
#include "bench/bench_window.h"
#include "bench/libmodbus_reader.h"
#include "bench/stamping_port_system.h"
#include "sim/sim_process.h"

namespace {

// Temperatures are in hundredths of a degree, so the simulator's 25.34 and -1.00 become 2534 and
// -100. These constants and the arguments given to the simulator in main must change together, or
// correct answers are rejected as wrong.
constexpr int kToHundredths = 2534;
constexpr int kTaHundredths = -100;
constexpr int kEmissivity = 95;

// Registers 0 and 1 are read but not compared. Register 4 needs the signed cast because -100
// arrives as the unsigned 65436, which would never equal a negative int.
bool peerReadIsRight(const LibmodbusReader::Read& read)
{
    return read.ok && read.registers[2] == kEmissivity && read.registers[3] == kToHundredths &&
           static_cast<std::int16_t>(read.registers[4]) == kTaHundredths;
}

// Returns 1 so that main can print the reason and leave with a failing status in one statement.
int fail(const std::string& what)
{
    std::fprintf(stderr, "round_trip_bench: %s\n", what.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    const long reads = numberOption(argc, argv, "--reads", 1000);
    const long block = numberOption(argc, argv, "--block", 100);
    // Spent by each of the three masters in its first block, and once more by the stamped window
    // of the breakdown.
    const long warmUp = numberOption(argc, argv, "--warm-up", 20);
    const long breakdownReads = numberOption(argc, argv, "--breakdown", 300);
    // Puts extra work on the first window alone; the two other masters and the breakdown's window
    // run without it.
    const bool withTrendAndRecord = flagOption(argc, argv, "--trend-and-record");

    // Qt chooses its platform plugin while the application object is constructed, so this has to
    // come first.
    useOffscreenUnlessSet();
    BenchApplication application(argc, argv);
    installFontStandIns();

    SimProcess sensor({"--fixed", "--to", "25.34", "--ta", "-1.00", "--emissivity", "95"});
    if (!sensor.isRunning())
        return fail("the simulated sensor did not start: " + sensor.error());
    const ShownValues expected = expectedValues(kToHundredths, kTaHundredths, kEmissivity);

    BenchWindow window;
    // The same read as the peer's: registers 0 to 4 of unit 1. The ratio compares like with like
    // only while these agree.
    window.setRead(1, 0, 5);
    if (withTrendAndRecord && !window.showTrendAndRecord())
        return fail("the trend or the record did not start: " + window.boxesShown().join(QStringLiteral("; ")).toStdString());
    TimedWindowReads windowReads(application, window, expected);
    LibmodbusReader peer(sensor.portPath(), 9600);

    BareLinkReader bare;

    std::vector<double> ours;
    std::vector<double> theirs;
    std::vector<double> bareLink;
    // Each block opens the port, reads, and closes it again for the other
    // master; the first block of each starts with reads that are not kept.
    for (long done = 0; done < reads;) {
        // The last block may be shorter: 250 reads in blocks of 100 run as 100, 100 and 50, with
        // the same count for all three masters.
        const long count = std::min(block, reads - done);
        // With the defaults the first block makes 120 reads and keeps those with i from 20 to 119;
        // later blocks keep every read.
        const long skipped = done == 0 ? warmUp : 0;

        if (!window.open(sensor.portPath()))
            return fail("the window did not open " + sensor.portPath());
        for (long i = 0; i < skipped + count; ++i) {
            const TimedRead read = windowReads.readOnce();
            // In the first block this number counts the warm-up reads too, so read 20 is the first
            // one kept by default.
            if (!read.ok)
                return fail("window read " + std::to_string(done + i) + ": " + read.failure);
            if (i >= skipped)
                ours.push_back(microsecondsOf(read.shown - read.issued));
        }
        window.close();

        if (!peer.connect())
            return fail(peer.error());
        for (long i = 0; i < skipped + count; ++i) {
            const LibmodbusReader::Read read = peer.readOnce();
            if (!peerReadIsRight(read))
                return fail("libmodbus read " + std::to_string(done + i) + ": " + peer.error());
            if (i >= skipped)
                theirs.push_back(microsecondsOf(read.time));
        }
        peer.close();

        if (!bare.open(sensor.portPath(), 9600))
            return fail("the bare link did not open " + sensor.portPath());
        for (long i = 0; i < skipped + count; ++i) {
            // The expected values go in with the call, so a wrong value is reported through
            // read.ok and needs no separate check here.
            const BareLinkReader::Read read = bare.readOnce(kToHundredths, kTaHundredths, kEmissivity);
            if (!read.ok)
                return fail("bare link read " + std::to_string(done + i) + ": " + read.failure);
            if (i >= skipped)
                bareLink.push_back(microsecondsOf(read.time));
        }
        bare.close();
        // Advanced after all three masters have had their turn, which keeps their sample counts
        // equal.
        done += count;
    }

    if (withTrendAndRecord)
        std::printf("Trend open, record running: %ld lines written (header and one per window read)\n",
                    window.stopRecordAndCountLines());
    const Summary ourSummary = summarize(ours);
    const Summary theirSummary = summarize(theirs);
    printFigure("round trip, thermo-rtu window", describe(ourSummary, "µs"));
    printFigure("round trip, libmodbus modbus_read_registers", describe(theirSummary, "µs"));
    char ratio[160];
    // Below 1 the window is faster: medians of 900 and 1000 give 0.90. The verdict compares the
    // unrounded medians, so 1004 against 1000 prints 1.00 and still says not met. The p99 ratio
    // has no part in it.
    std::snprintf(ratio, sizeof ratio, "median %.2f, p99 %.2f (goal: median ratio <= 1.00: %s)",
                  ourSummary.median / theirSummary.median, ourSummary.p99 / theirSummary.p99,
                  ourSummary.median <= theirSummary.median ? "met" : "not met");
    printFigure("round trip ratio thermo-rtu / libmodbus", ratio);
    printFigure("round trip, serial link and assembly without the window (diagnostic)",
                describe(summarize(bareLink), "µs"));

    // Where a window read spends its time: the same reads once more, over a
    // port system that stamps the steps of each exchange.
    if (breakdownReads > 0) {
        // Declared before the port system and the window that use it, so it is destroyed after
        // both.
        ExchangeStamps stamps;
        StampingPortSystem stampingPorts(stamps);
        BenchWindow stamped(stampingPorts);
        stamped.setRead(1, 0, 5);
        TimedWindowReads stampedReads(application, stamped, expected);
        if (!stamped.open(sensor.portPath()))
            return fail("the stamped window did not open " + sensor.portPath());
        std::vector<double> compose, exchange, writeCall, handlerEnd, handOver, show, total, painting;
        std::vector<double> totalPainted, totalUnpainted;
        long unstamped = 0;
        for (long i = 0; i < warmUp + breakdownReads; ++i) {
            // A zero stamp means the step has not happened in this read; the test below relies on
            // that, so stamps of the previous read must not remain.
            stamps.clear();
            const TimedRead read = stampedReads.readOnce();
            if (!read.ok)
                return fail("stamped window read " + std::to_string(i) + ": " + read.failure);
            // Placed after the check of read.ok, so a failed warm-up read still ends the run.
            if (i < warmUp)
                continue;
            // A notification still queued from the read before may read the
            // answer before the monitor, woken by it, has even run: such a
            // read has no steps to show.
            if (stamps.dataWake.load() == 0 || stamps.readOutStart.load() == 0 ||
                between(stamps.readOutStart.load(), read.shown) < BenchClock::duration::zero()) {
                // Also reached when the read-out stamp lies after the values were shown, which
                // would make the last step negative. The read is dropped from every list, so the
                // lists keep covering the same reads.
                ++unstamped;
                continue;
            }
            // Compose, exchange, hand-over and show each start where the one before ends, so they
            // sum to the total: 30 + 800 + 20 + 50 µs make 900.
            compose.push_back(microsecondsOf(between(read.issued, stamps.writeStart.load())));
            exchange.push_back(microsecondsOf(between(stamps.writeStart.load(), stamps.dataWake.load())));
            // Starts at the same stamp as the exchange and runs alongside it, so adding it to the
            // four steps would count that time twice.
            writeCall.push_back(microsecondsOf(between(stamps.writeStart.load(), stamps.writeEnd.load())));
            handlerEnd.push_back(microsecondsOf(between(stamps.writeEnd.load(), read.clicked)));
            handOver.push_back(microsecondsOf(between(stamps.dataWake.load(), stamps.readOutStart.load())));
            show.push_back(microsecondsOf(between(stamps.readOutStart.load(), read.shown)));
            // Must be pushed before the painted/unpainted split below, which takes this read's
            // total from the back of the list.
            total.push_back(microsecondsOf(read.shown - read.issued));
            painting.push_back(microsecondsOf(read.painting));
            (read.painting > BenchClock::duration::zero() ? totalPainted : totalUnpainted).push_back(total.back());
        }
        stamped.close();
        // Counts warm-up and left-out reads as well: 320 by default, while the step lists hold at
        // most 300.
        const double exchanges = static_cast<double>(warmUp + breakdownReads);
        // Why medians need not add up: steps of 1, 2, 9 and 9, 1, 1 have medians 2 and 1, yet the
        // totals 10, 3, 10 have median 10. The means, 4 and 3.67, do give 7.67.
        std::printf("Breakdown of %ld window reads, %ld of them left out as answered before the monitor's wake "
                    "(means add up to the total, medians need not):\n",
                    breakdownReads, unstamped);
        std::printf("  %-68s %8s %8s\n", "", "median", "mean");
        // Five characters of number, a space and the unit fill the eight columns of the heading
        // above.
        auto step = [](const char* what, const std::vector<double>& samples) {
            const Summary summary = summarize(samples);
            std::printf("  %-68s %5.1f µs %5.1f µs\n", what, summary.median, summary.mean);
        };
        step("click -> write starts (the handler composes the request)", compose);
        step("write starts -> the monitor wakes with the answer (pty, simulator)", exchange);
        step("monitor wakes -> the window thread starts the read-out", handOver);
        step("read-out starts -> the three labels show the values", show);
        step("total", total);
        step("of which overlapping: the write call itself", writeCall);
        step("of which overlapping: rest of the click handler after the write", handlerEnd);
        step("of which overlapping: painting in the window thread before the values", painting);
        // Each kept read falls in exactly one of the two groups, so their counts add up to the
        // reads not left out.
        std::printf("Reads in which the window thread painted before the values: %zu, total %s\n",
                    totalPainted.size(), describe(summarize(totalPainted), "µs").c_str());
        std::printf("Reads in which it did not: %zu, total %s\n", totalUnpainted.size(),
                    describe(summarize(totalUnpainted), "µs").c_str());
        std::printf("Per read: %.2f wakes of the monitor with characters, %.2f notifications answered, "
                    "%.2f of them with nothing queued\n",
                    stamps.dataWakes.load() / exchanges, stamps.readOuts.load() / exchanges,
                    stamps.emptyReadOuts.load() / exchanges);
    }
    return 0;
}

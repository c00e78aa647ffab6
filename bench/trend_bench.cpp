// Does the trend or the record slow the exchange? Three windows in one
// process read the simulated sensor in turn, a block each: one plain, one
// with its trend window open and a record running, and a second plain one.
// Taking turns, the three meet the same load of the machine; the two plain
// windows differ by chance only, and that difference is the noise the window
// with the trend is held against. Done with answers as fast as the simulator
// gives them (the round trip) and with answers paced at 9600 baud (the line
// limit).

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "app/fonts.h"
#include "bench/bench_options.h"
#include "bench/bench_window.h"
#include "sim/sim_process.h"

namespace {

int fail(const std::string& what)
{
    std::fprintf(stderr, "trend_bench: %s\n", what.c_str());
    return 1;
}

struct Setup {
    const char* name;
    std::vector<std::string> sensorArguments;
    long reads;
    bool inMilliseconds;
};

const char* const kWindowNames[] = {"plain window 1", "window with trend and record", "plain window 2"};
constexpr int kTrended = 1;

} // namespace

int main(int argc, char** argv)
{
    const long reads = numberOption(argc, argv, "--reads", 1000);
    const long pacedReads = numberOption(argc, argv, "--paced-reads", 200);
    const long block = numberOption(argc, argv, "--block", 50);
    const long warmUp = numberOption(argc, argv, "--warm-up", 10);

    useOffscreenUnlessSet();
    BenchApplication application(argc, argv);
    installFontStandIns();

    const std::vector<std::string> values = {"--fixed", "--to", "25.34", "--ta", "-1.00", "--emissivity", "95"};
    std::vector<std::string> paced = values;
    paced.insert(paced.end(), {"--pace", "--baud", "9600"});
    const Setup setups[] = {{"round trip", values, reads, false}, {"paced round trip", paced, pacedReads, true}};

    for (const Setup& setup : setups) {
        SimProcess sensor(setup.sensorArguments);
        if (!sensor.isRunning())
            return fail("the simulated sensor did not start: " + sensor.error());
        std::unique_ptr<BenchWindow> windows[3];
        std::unique_ptr<TimedWindowReads> timed[3];
        for (int w = 0; w < 3; ++w) {
            windows[w] = std::make_unique<BenchWindow>();
            windows[w]->setRead(1, 0, 5);
            timed[w] = std::make_unique<TimedWindowReads>(application, *windows[w], expectedValues(2534, -100, 95));
        }
        if (!windows[kTrended]->showTrendAndRecord())
            return fail("the trend or the record did not start");

        std::vector<double> samples[3];
        for (long done = 0, turn = 0; done < setup.reads; ++turn) {
            const long count = std::min(block, setup.reads - done);
            const long skipped = done == 0 ? warmUp : 0;
            // The order turns too, so that none of the three always follows
            // the same one.
            for (int k = 0; k < 3; ++k) {
                const int w = static_cast<int>((turn + k) % 3);
                if (!windows[w]->open(sensor.portPath()))
                    return fail(std::string(kWindowNames[w]) + " did not open " + sensor.portPath());
                for (long i = 0; i < skipped + count; ++i) {
                    const TimedRead read = timed[w]->readOnce();
                    if (!read.ok)
                        return fail(std::string(kWindowNames[w]) + ", read " + std::to_string(done + i) + ": " +
                                    read.failure);
                    if (i >= skipped)
                        samples[w].push_back(setup.inMilliseconds ? millisecondsOf(read.shown - read.issued)
                                                                  : microsecondsOf(read.shown - read.issued));
                }
                windows[w]->close();
            }
            done += count;
        }

        const char* unit = setup.inMilliseconds ? "ms" : "µs";
        const int decimals = setup.inMilliseconds ? 3 : 1;
        Summary summaries[3];
        for (int w = 0; w < 3; ++w) {
            summaries[w] = summarize(samples[w]);
            printFigure(std::string(setup.name) + ", " + kWindowNames[w], describe(summaries[w], unit, decimals));
        }
        const double plainMedian = (summaries[0].median + summaries[2].median) / 2;
        char medians[200];
        std::snprintf(medians, sizeof medians,
                      "with trend and record %+.*f %s against the plain windows' mean; the plain windows %.*f %s apart",
                      decimals, summaries[kTrended].median - plainMedian, unit, decimals,
                      std::abs(summaries[0].median - summaries[2].median), unit);
        printFigure(std::string(setup.name) + ", medians", medians);
        std::printf("Record: %ld lines written (header and one per read of that window, %ld)\n",
                    windows[kTrended]->stopRecordAndCountLines(), warmUp + setup.reads);
    }
    return 0;
}

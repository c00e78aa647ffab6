// Flood: after answering a read, the simulated sensor sends 10 MB more, copies
// of that answer, as fast as the pseudo-terminal takes them; the window
// counts, echoes and assembles every byte. A 50 ms timer in the window thread
// shows whether the window stays responsive meanwhile.

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

#include <cstdio>
#include <optional>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "app/fonts.h"
#include "bench/bench_options.h"
#include "bench/bench_window.h"
#include "bench/stamping_port_system.h"
#include "sim/sim_process.h"

namespace {

// Address, function code and byte count, five 2-byte registers and the 2-byte CRC: 3 + 10 + 2 = 15
// bytes, the normal answer that comes ahead of the flood.
constexpr int kAnswerLength = 15;
constexpr int kTickMs = 50;
constexpr double kLineBytesPerSecond = 400'000; // a 4 Mbaud line, as the goal counts it
// The rate to reach is the product, 10 x 400,000 = 4,000,000 bytes/s.
constexpr double kGoalFactor = 10;

int fail(const std::string& what)
{
    std::fprintf(stderr, "flood_bench: %s\n", what.c_str());
    return 1;
}

// How late each tick of a repeating timer came against when it was due. A
// precise Qt timer is due one interval after it was last due, or, when that
// has passed by the time it fires, one interval after it fired.
std::vector<double> lateness(const std::vector<BenchClock::time_point>& ticks, BenchClock::time_point from,
                             BenchClock::time_point to)
{
    // Ticks at 0, 50, 170 and 222 ms give 0, 70 and 2: the third was due at 100, and as the next
    // due time of 150 had passed when it fired, the fourth is due at 170 + 50 = 220.
    std::vector<double> late;
    const auto interval = std::chrono::milliseconds(kTickMs);
    if (ticks.empty())
        return late;
    // The first tick has nothing to be measured against; it only anchors the chain, which runs
    // through ticks outside the span too, so that due times inside it are right.
    BenchClock::time_point due = ticks.front();
    for (std::size_t i = 1; i < ticks.size(); ++i) {
        due += interval;
        if (due < ticks[i - 1])
            due = ticks[i - 1] + interval;
        // Both ends of the interval must lie in the span, so a tick whose wait began before it is
        // left out.
        if (ticks[i - 1] >= from && ticks[i] <= to)
            late.push_back(millisecondsOf(ticks[i] - due));
    }
    return late;
}

// User plus system time of children that have ended and been waited for; a simulator still running
// adds nothing yet, so the caller must stop it before the second reading.
double childCpuSeconds()
{
    rusage children{};
    ::getrusage(RUSAGE_CHILDREN, &children);
    return static_cast<double>(children.ru_utime.tv_sec + children.ru_stime.tv_sec) +
           static_cast<double>(children.ru_utime.tv_usec + children.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    const long floodBytes = numberOption(argc, argv, "--bytes", 10'000'000);
    const long quietMs = numberOption(argc, argv, "--quiet-ms", 2000);

    // Qt picks its platform while the application object is constructed, so this has to come
    // first.
    useOffscreenUnlessSet();
    BenchApplication application(argc, argv);
    installFontStandIns();

    SimProcess sensor({"--fixed", "--to", "25.34", "--ta", "-1.00", "--emissivity", "95", "--flood",
                       std::to_string(floodBytes)});
    if (!sensor.isRunning())
        return fail("the simulated sensor did not start: " + sensor.error());

    // Declared ahead of the port system and the window that use it, so it is destroyed after them.
    ExchangeStamps stamps;
    StampingPortSystem ports(stamps);
    BenchWindow window(ports);
    window.setRead(1, 0, 5);
    if (!window.open(sensor.portPath()))
        return fail("the window did not open " + sensor.portPath());
    QLabel* const rxCount = window.label("rxCount");
    QLineEdit* const receiveBox = window.lineEdit("readReceivedBox");

    std::vector<BenchClock::time_point> ticks;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] { ticks.push_back(BenchClock::now()); });
    ticker.start(kTickMs);

    // The timer's lateness with the port open and the line quiet, to compare.
    const BenchClock::time_point quietFrom = BenchClock::now();
    // The condition never holds, so the time limit alone ends this span: 2000 ms at the default,
    // about 40 ticks.
    processEventsUntil([] { return false; }, std::chrono::milliseconds(quietMs));
    const BenchClock::time_point quietTo = BenchClock::now();

    const long total = floodBytes + kAnswerLength;
    // When the count after "RX:" first reached each whole megabyte, and the total.
    std::vector<BenchClock::time_point> megabyteAt;
    std::optional<BenchClock::time_point> boxFullAt;
    long countedWhenFull = 0;
    long counted = 0;
    BenchClock::time_point lastProgress = BenchClock::now();
    application.setAfterEvent([&] {
        // The label's text must be the bare number: toLong() gives 0 for anything else.
        const long now = rxCount->text().toLong();
        if (now == counted)
            return;
        counted = now;
        lastProgress = BenchClock::now();
        // One event can carry the count past several megabytes: from 900,000 to 2,100,000, two
        // entries get the same time.
        while (static_cast<long>(megabyteAt.size()) < counted / 1'000'000)
            megabyteAt.push_back(lastProgress);
        if (!boxFullAt && receiveBox->text().size() >= receiveBox->maxLength()) {
            boxFullAt = lastProgress;
            countedWhenFull = counted;
        }
    });

    const ProcessUsage usageBefore = processUsage();
    const std::vector<ThreadUsage> threadsBefore = threadUsage();
    const double childBefore = childCpuSeconds();
    const int readOutsBefore = stamps.readOuts.load();
    const int emptyBefore = stamps.emptyReadOuts.load();
    // Read after the snapshots, so the time they take is not charged to the flood.
    const BenchClock::time_point start = BenchClock::now();
    window.button("readButton")->click();
    // Until every byte is counted, or the count has stood still for 5 s.
    while (counted < total && BenchClock::now() - lastProgress < std::chrono::seconds(5))
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // The last change of the count, not the present moment, so a stall's 5 s of waiting stay out
    // of the byte rate.
    const BenchClock::time_point end = lastProgress;
    // Removed before the window closes, so events handled from here on cannot change the count or
    // the times.
    application.setAfterEvent({});
    const ProcessUsage usageAfter = processUsage();
    const std::vector<ThreadUsage> threads = threadUsageSince(threadsBefore, threadUsage());
    ticker.stop();

    const QString status = window.text("statusText");
    const QString boxText = receiveBox->text();
    window.close();
    const int readOuts = stamps.readOuts.load() - readOutsBefore;
    const int emptyReadOuts = stamps.emptyReadOuts.load() - emptyBefore;
    // Stopping comes before the second childCpuSeconds(), which sees the simulator only once it
    // has ended.
    sensor.stop();
    const double simulatorCpu = childCpuSeconds() - childBefore;

    const double seconds = std::chrono::duration<double>(end - start).count();
    const double bytesPerSecond = static_cast<double>(counted) / seconds;
    const double cpu = (usageAfter.userSeconds + usageAfter.systemSeconds) -
                       (usageBefore.userSeconds + usageBefore.systemSeconds);
    const double megabytes = static_cast<double>(counted) / 1e6;

    char text[400];
    std::snprintf(text, sizeof text, "%ld of %ld bytes (%s)", counted, total,
                  counted == total ? "none lost" : "BYTES MISSING");
    printFigure("flood, counted after RX:", text);
    std::snprintf(text, sizeof text, "%.0f bytes/s = %.2f MB/s in %.3f s (goal >= %.0f bytes/s, %.0fx %.0f: %s)",
                  bytesPerSecond, bytesPerSecond / 1e6, seconds, kGoalFactor * kLineBytesPerSecond, kGoalFactor,
                  kLineBytesPerSecond, bytesPerSecond >= kGoalFactor * kLineBytesPerSecond ? "met" : "not met");
    printFigure("flood, byte rate", text);
    // The last whole megabyte is the gap between two entries, so two are needed. Set against the
    // first, it shows whether the window slows as the flood goes on; a complete default run gives
    // ten entries.
    if (megabyteAt.size() >= 2) {
        const double first = millisecondsOf(megabyteAt.front() - start);
        const double last = millisecondsOf(megabyteAt.back() - megabyteAt[megabyteAt.size() - 2]);
        std::snprintf(text, sizeof text, "first MB %.0f ms, last whole MB %.0f ms", first, last);
        printFigure("flood, time per MB", text);
    }
    if (boxFullAt) {
        std::snprintf(text, sizeof text, "after %ld bytes, %.0f ms into the flood (%.0f bytes/s until then)",
                      countedWhenFull, millisecondsOf(*boxFullAt - start),
                      static_cast<double>(countedWhenFull) / std::chrono::duration<double>(*boxFullAt - start).count());
        printFigure("flood, read group's receive box full", text);
    }
    std::snprintf(text, sizeof text, "%.3f s for %.2f MB = %.3f CPU s/MB (user %.3f s, system %.3f s)", cpu,
                  megabytes, cpu / megabytes, usageAfter.userSeconds - usageBefore.userSeconds,
                  usageAfter.systemSeconds - usageBefore.systemSeconds);
    printFigure("flood, CPU of the window's process", text);
    for (const ThreadUsage& thread : threads) {
        // On Linux the main thread's id equals the process id, which is how the window thread is
        // told apart.
        std::printf("  thread %d (%s%s): %.3f s on a CPU, %ld voluntary / %ld involuntary switches\n", thread.tid,
                    thread.name.c_str(), thread.tid == ::getpid() ? ", window" : "",
                    static_cast<double>(thread.runNanoseconds) / 1e9, thread.voluntarySwitches,
                    thread.involuntarySwitches);
    }
    std::snprintf(text, sizeof text, "%.3f CPU s (not in the figure above)", simulatorCpu);
    printFigure("flood, CPU of the simulator", text);
    // Read-outs that found nothing are left out of the average: 1000 with 100 empty for 10,000,015
    // bytes make 11,111 bytes each.
    std::snprintf(text, sizeof text, "%d, %d of them with nothing queued; %.0f bytes per read-out on average",
                  readOuts, emptyReadOuts, static_cast<double>(counted) / (readOuts - emptyReadOuts));
    printFigure("flood, notifications answered", text);

    // Both summaries come from the one list of ticks, cut to different spans.
    const Summary floodLate = summarize(lateness(ticks, start, end));
    const Summary quietLate = summarize(lateness(ticks, quietFrom, quietTo));
    std::snprintf(text, sizeof text, "max %.2f ms, p99 %.2f ms, median %.2f ms over %zu ticks", floodLate.max,
                  floodLate.p99, floodLate.median, floodLate.count);
    printFigure("flood, lateness of a 50 ms timer while flooding", text);
    std::snprintf(text, sizeof text, "max %.2f ms, p99 %.2f ms, median %.2f ms over %zu ticks", quietLate.max,
                  quietLate.p99, quietLate.median, quietLate.count);
    printFigure("flood, lateness of the same timer with the line quiet", text);

    // The temporary strings made for the text live until snprintf returns, so the pointer from
    // c_str() stays valid.
    std::snprintf(text, sizeof text, "%lld characters (maxLength %d), begins \"%s\"", static_cast<long long>(boxText.size()),
                  receiveBox->maxLength(), boxText.left(48).toStdString().c_str());
    printFigure("flood, read group's receive box", text);
    std::printf("Status after the flood: %s; boxes shown: %lld\n", status.toStdString().c_str(),
                static_cast<long long>(window.boxesShown().size()));
    // Here lost bytes alone decide the exit status; a missed rate goal is only printed.
    return counted == total ? 0 : 1;
}

// Idle: the window with its port open on the simulated sensor and no traffic
// for 10 s; what the process does meanwhile. The same span with the port
// closed first, to tell the port's share from the window's.

#include <QApplication>
#include <QEventLoop>
#include <QTest>
#include <QTimer>
#include <QAbstractButton>
#include <QWidget>

#include <cstdio>
#include <vector>

#include <unistd.h>

#include "app/fonts.h"
#include "app/main_window.h"
#include "bench/bench_options.h"
#include "bench/bench_window.h"
#include "sim/sim_process.h"

namespace {

int fail(const std::string& what)
{
    std::fprintf(stderr, "idle_bench: %s\n", what.c_str());
    return 1;
}

// Runs the window's event loop for `ms`; one timer ends it (one wake-up of
// the window thread of its own).
void runEventLoop(long ms)
{
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(ms), Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

std::string focusName()
{
    const QWidget* focus = QApplication::focusWidget();
    if (focus == nullptr)
        return "none";
    return focus->metaObject()->className() + std::string(" ") + focus->objectName().toStdString();
}

void measureIdle(const char* name, long ms, bool portOpen)
{
    // The snapshots' own reading of /proc stays outside the span.
    const std::vector<ThreadUsage> threadsBefore = threadUsage();
    const ProcessUsage before = processUsage();
    runEventLoop(ms);
    const ProcessUsage after = processUsage();
    const std::vector<ThreadUsage> threads = threadUsageSince(threadsBefore, threadUsage());

    const long ticks = after.ticks - before.ticks;
    // A wake-up ends a voluntary switch; periodic ones would show as many of
    // them. The monitor must not wake at all; the window thread may wake for
    // the timer that ends the span, and once more.
    bool quiet = true;
    for (const ThreadUsage& thread : threads)
        quiet = quiet && thread.voluntarySwitches <= (thread.tid == ::getpid() ? 2 : 0);
    const double cpuMs = ((after.userSeconds - before.userSeconds) + (after.systemSeconds - before.systemSeconds)) * 1e3;
    char text[300];
    std::snprintf(text, sizeof text,
                  "%ld clock ticks, %.3f ms CPU (getrusage), %ld voluntary / %ld involuntary switches in %.1f s%s",
                  ticks, cpuMs, after.voluntarySwitches - before.voluntarySwitches,
                  after.involuntarySwitches - before.involuntarySwitches, static_cast<double>(ms) / 1e3,
                  !portOpen ? ""
                  : quiet ? " (goal no periodic wake-up: met)"
                          : " (goal no periodic wake-up: not met)");
    printFigure(name, text);
    for (const ThreadUsage& thread : threads) {
        std::printf("  thread %d (%s%s): %.3f ms on a CPU, %ld voluntary / %ld involuntary switches\n", thread.tid,
                    thread.name.c_str(), thread.tid == ::getpid() ? ", window" : "",
                    static_cast<double>(thread.runNanoseconds) / 1e6, thread.voluntarySwitches,
                    thread.involuntarySwitches);
    }
}

} // namespace

int main(int argc, char** argv)
{
    const long ms = numberOption(argc, argv, "--ms", 10'000);
    const long settleMs = numberOption(argc, argv, "--settle-ms", 1000);

    useOffscreenUnlessSet();
    BenchApplication application(argc, argv);
    installFontStandIns();

    SimProcess sensor({"--fixed"});
    if (!sensor.isRunning())
        return fail("the simulated sensor did not start: " + sensor.error());
    BenchWindow window;
    // Whatever showing the window left to do is done before measuring.
    runEventLoop(settleMs);
    std::printf("Keyboard focus: %s\n", focusName().c_str());
    measureIdle("idle, port closed, focus as at start-up", ms, false);

    // Opened the way an operator does it: a mouse click, which also moves the
    // keyboard focus.
    window.setEntry("portSelector", QString::fromStdString(sensor.portPath()));
    QTest::mouseClick(window.button("openButton"), Qt::LeftButton);
    if (!window.mainWindow().portOpen())
        return fail("the window did not open " + sensor.portPath());
    runEventLoop(settleMs);
    std::printf("Keyboard focus: %s\n", focusName().c_str());
    measureIdle("idle, port open, focus as the open click left it", ms, true);

    // A focused text box blinks its caret; without one, what remains is the
    // link's own.
    if (QWidget* focus = QApplication::focusWidget())
        focus->clearFocus();
    runEventLoop(settleMs);
    std::printf("Keyboard focus: %s\n", focusName().c_str());
    measureIdle("idle, port open, no keyboard focus", ms, true);
    window.close();
    if (!window.boxesShown().isEmpty())
        return fail("a box: " + window.boxesShown().join(QStringLiteral("; ")).toStdString());
    return 0;
}

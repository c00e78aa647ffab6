#include <sys/resource.h>

#include <QAbstractButton>
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>

#include "sensor_window.h"
#include "tests/support/watchdog.h"

namespace
{

using namespace std::chrono_literals;

const QString kWriteError = QStringLiteral("information: 发送数据出错");
// A notification still queued when the line hangs up finds the port's status
// unreadable, and so does the one that the monitor may already hold for
// characters that came before: that box may come twice, never more, since
// after the hang-up the monitor's waits report no characters.
const QString kStatusError = QStringLiteral("notice: ClearCommError !");
constexpr qsizetype kMostStatusErrors = 2;
// The monitor rests between the failed waits of a hung-up line, so it waits
// a few dozen times in the span measured; retrying at once, it would wait
// many thousands of times.
constexpr int kMostWaitsAfterHangUp = 150;

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& time) { return double(time.tv_sec) + double(time.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// What the sensor is doing when it vanishes.
enum class Moment {
    AfterAnAnswer, // an answer is in and checked, the next tick has not come
    MidAnswer,     // some bytes of an answer are in, the rest never comes
    MidFlood,      // bytes pour in without pause
};

struct Vanishing {
    const char* name;
    std::vector<std::string> faults;
    Moment moment;
};

void PrintTo(const Vanishing& vanishing, std::ostream* out)
{
    *out << vanishing.name;
}

class SensorVanishes : public SensorWindow, public testing::WithParamInterface<Vanishing>
{
  protected:
    bool reached(Moment moment) const
    {
        switch (moment) {
        case Moment::AfterAnAnswer:
            return status() == QStringLiteral("CRC校验正确");
        case Moment::MidAnswer:
            return rxCount() >= 2 && status() == QStringLiteral("已发送...");
        case Moment::MidFlood:
            return rxCount() > int(kSteadyAnswer.size());
        }
        return false;
    }
};

// The simulator holds its pseudo-terminal's far side: when it ends, the
// window's port hangs up under the running loop.
TEST_P(SensorVanishes, LoopEndsWithOneBoxWithoutSpinningAndTheWindowRecovers)
{
    SimProcess sensor(steadySensor(GetParam().faults));
    ASSERT_TRUE(sensor.isRunning()) << sensor.error();
    openPort(sensor.portPath());
    ASSERT_TRUE(window->portOpen());
    enterWholeSensorRead();
    control<QCheckBox>("loopCheck")->click();
    ASSERT_TRUE(loopOn());
    ASSERT_TRUE(waitFor([&] { return reached(GetParam().moment); }, 5000))
        << "status " << status().toStdString() << ", RX " << rxCount();

    {
        Watchdog watchdog("stopping the simulator", 10s);
        sensor.stop();
    }

    // The monitor now finds the line hung up at every wait, with the loop
    // still on until its next tick: the core must stay idle.
    const double cpuBefore = cpuSeconds();
    const int waitsBefore = ports.calls(PortOp::WaitForInput);
    QTest::qWait(1500);
    const double cpuUsed = cpuSeconds() - cpuBefore;
    const int waits = ports.calls(PortOp::WaitForInput) - waitsBefore;
    EXPECT_LT(cpuUsed, 0.3);
    EXPECT_LT(waits, kMostWaitsAfterHangUp);
    RecordProperty("cpu_ms_after_hang_up", int(cpuUsed * 1000));
    RecordProperty("monitor_waits_after_hang_up", waits);

    // The next tick's write fails: one box, and the loop ends.
    ASSERT_TRUE(waitFor([&] { return boxes.shown.contains(kWriteError); }, 3000))
        << boxes.shown.join(u'|').toStdString();
    EXPECT_FALSE(loopOn());
    EXPECT_FALSE(timer("loopTimer")->isEnabled());
    EXPECT_TRUE(window->portOpen());
    EXPECT_FALSE(control<QAbstractButton>("openButton")->isEnabled());
    QTest::qWait(1500); // longer than a loop period
    EXPECT_EQ(boxes.shown.count(kWriteError), 1);
    EXPECT_LE(boxes.shown.count(kStatusError), kMostStatusErrors);
    QStringList others = boxes.shown;
    others.removeAll(kWriteError);
    others.removeAll(kStatusError);
    EXPECT_TRUE(others.isEmpty()) << others.join(u'|').toStdString();

    const QStringList shownBeforeClose = boxes.shown;
    {
        Watchdog watchdog("close after the hang-up", 5s);
        click("closeButton");
        QCoreApplication::processEvents();
    }
    EXPECT_FALSE(window->portOpen());
    EXPECT_TRUE(control<QAbstractButton>("openButton")->isEnabled());
    EXPECT_EQ(boxes.shown, shownBeforeClose);

    SimProcess replacement(steadySensor());
    ASSERT_TRUE(replacement.isRunning()) << replacement.error();
    openPort(replacement.portPath());
    ASSERT_TRUE(window->portOpen());
    click("readButton");
    ASSERT_TRUE(waitFor([&] { return status() == QStringLiteral("CRC校验正确"); }))
        << "status " << status().toStdString() << ", RX " << rxCount();
    EXPECT_EQ(rxCount(), int(kSteadyAnswer.size()));
    EXPECT_TRUE(showsSteadyValues());
    EXPECT_EQ(boxes.shown, shownBeforeClose);
}

const Vanishing kVanishings[] = {
    {"AfterAnAnswer", {}, Moment::AfterAnAnswer},
    // 100 ms between the bytes of an answer.
    {"InTheMiddleOfAnAnswer", {"--split", "1:100"}, Moment::MidAnswer},
    {"DuringAFlood", {"--flood", "10000000"}, Moment::MidFlood},
};

INSTANTIATE_TEST_SUITE_P(Moments, SensorVanishes, testing::ValuesIn(kVanishings),
                         [](const testing::TestParamInfo<Vanishing>& info) {
                             return std::string(info.param.name);
                         });

} // namespace

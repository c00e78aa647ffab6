#include <QCoreApplication>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <iterator>

#include "repetitions.h"
#include "sensor_window.h"
#include "tests/support/watchdog.h"

namespace
{

using namespace std::chrono_literals;

std::ptrdiff_t entriesIn(const char* directory)
{
    return std::distance(std::filesystem::directory_iterator(directory),
                         std::filesystem::directory_iterator());
}

// How many bytes are in when the close is pressed, in turn: the first byte
// of the answer, the first bytes of the flood, deep in the flood. Each is far
// below what the simulator sends, so bytes are still pouring in.
constexpr std::array kBytesInAtClose{1, 16, 8192};

class FloodClose : public SensorWindow
{
};

TEST_F(FloodClose, CloseNeverHangsAndLeaksNoDescriptorOrThread)
{
    const int closes = repetitions("THERMO_FLOOD_CLOSES", 50);
    enterWholeSensorRead();
    std::ptrdiff_t descriptors = 0;
    std::ptrdiff_t threads = 0;
    // Round 0 warms up: Qt opens some descriptors of its own on first use.
    for (int round = 0; round <= closes; ++round) {
        SimProcess sensor(steadySensor({"--flood", "200000"}));
        ASSERT_TRUE(sensor.isRunning()) << sensor.error();
        openPort(sensor.portPath());
        ASSERT_TRUE(window->portOpen()) << "round " << round;
        click("readButton");
        const int bytesIn = kBytesInAtClose[std::size_t(round) % kBytesInAtClose.size()];
        ASSERT_TRUE(waitFor([&] { return rxCount() >= bytesIn; }))
            << "round " << round << ", RX " << rxCount();
        {
            Watchdog watchdog("close pressed during a flood", 5s);
            click("closeButton");
            // A notification posted before the close is handled now; it must
            // read nothing from the released port.
            QCoreApplication::processEvents();
        }
        ASSERT_FALSE(window->portOpen()) << "round " << round;
        ASSERT_TRUE(boxes.shown.isEmpty())
            << "round " << round << ": " << boxes.shown.join(u'|').toStdString();
        sensor.stop();
        if (round == 0) {
            descriptors = entriesIn("/proc/self/fd");
            threads = entriesIn("/proc/self/task");
        }
    }
    EXPECT_EQ(entriesIn("/proc/self/fd"), descriptors);
    EXPECT_EQ(entriesIn("/proc/self/task"), threads);
    RecordProperty("closes", closes);
}

} // namespace

// What the link checks beyond the system's word: the speed the line took, a
// write the line never drains, and the port it still holds after handing
// bytes over.
#include "link_fixture.h"

#include "app/core/display_state.h"

#include "tests/support/watchdog.h"

#include <optional>
#include <string>

#include <termios.h>

namespace {

const std::vector<std::uint8_t> kReadRequest{0x01, 0x03, 0x00, 0x00, 0x00, 0x05, 0x85, 0xC9};

struct TakenSpeedCase {
    const char* name;
    std::int32_t taken;  // what the driver reads back after 9600 was asked
    bool opens;
};

class TakenSpeed : public SerialLinkTest, public testing::WithParamInterface<TakenSpeedCase> {};

TEST_P(TakenSpeed, OpensOnlyWithinWhatAUartTolerates)
{
    system.takeSpeed(GetParam().taken);
    openAt(9600);

    EXPECT_TRUE(events.boxes().empty());
    if (GetParam().opens) {
        expectOpen();
        EXPECT_TRUE(events.openFailures().empty());
        return;
    }
    expectClosed();
    // No box, but the window learns both speeds for its status bar.
    ASSERT_EQ(events.openFailures().size(), 1u);
    EXPECT_EQ(events.openFailures()[0].cause, OpenFailure::Cause::LineRefused);
    EXPECT_EQ(events.openFailures()[0].askedLine, LineSettings{9600});
    ASSERT_TRUE(events.openFailures()[0].lineReadBack);
    EXPECT_EQ(events.openFailures()[0].lineReadBack->baud, GetParam().taken);
    // Nothing stays behind to keep a later open with a good speed out.
    system.takeSpeedAsSet();
    openAt(9600);
    expectOpen();
    expectRoundTrip(pty, {0x01, 0x03});
}

INSTANTIATE_TEST_SUITE_P(Speeds, TakenSpeed,
                         testing::Values(TakenSpeedCase{"as_asked", 9600, true},
                                         TakenSpeedCase{"rounded_within_two_percent", 9792, true},
                                         TakenSpeedCase{"rounded_just_beyond_two_percent", 9793, false},
                                         TakenSpeedCase{"old_speed_kept", 19200, false},
                                         TakenSpeedCase{"clipped_low", 4800, false},
                                         TakenSpeedCase{"unreadable", 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Framings a driver may take, drop or refuse. A pseudo-terminal keeps the
// stop bits and no parity (depending on the kernel, it refuses the setting or
// clears the bit); a UART's driver that keeps or silently drops a parity is
// played by the port seam.
struct FramingCase {
    const char* name;
    LineSettings line;
    FaultyPortSystem::ParityDriver driver;
    bool opens;
    // When refused: what the line reads back, as far as the driver decides it.
    std::optional<LineSettings> readBack = std::nullopt;
};

class Framing : public SerialLinkTest, public testing::WithParamInterface<FramingCase> {};

TEST_P(Framing, OpensOnlyWithTheFramingAsked)
{
    system.driveParity(GetParam().driver);
    link.open(pty.portPath(), GetParam().line);

    EXPECT_TRUE(events.boxes().empty());
    if (GetParam().opens) {
        expectOpen();
        EXPECT_EQ(link.lineSettings(), GetParam().line);
        EXPECT_EQ((pty.lineSettings().c_cflag & CSTOPB) != 0, GetParam().line.stopBits == 2);
        expectRoundTrip(pty, {0x01, 0x03});
        return;
    }
    expectClosed();
    ASSERT_EQ(events.openFailures().size(), 1u);
    EXPECT_EQ(events.openFailures()[0].cause, OpenFailure::Cause::LineRefused);
    EXPECT_EQ(events.openFailures()[0].askedLine, GetParam().line);
    const std::optional<LineSettings> readBack = events.openFailures()[0].lineReadBack;
    if (GetParam().driver == FaultyPortSystem::ParityDriver::Real) {
        EXPECT_TRUE(!readBack || readBack->parity == Parity::None);
    } else {
        EXPECT_EQ(readBack, GetParam().readBack);
    }
    // Nothing stays behind to keep a later open with a framing the driver
    // takes out.
    link.open(pty.portPath(), LineSettings{GetParam().line.baud});
    expectOpen();
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, Framing,
    testing::Values(
        FramingCase{"two_stop_bits_on_a_pty", {9600, Parity::None, 2}, FaultyPortSystem::ParityDriver::Real, true},
        FramingCase{"one_stop_bit_on_a_pty", {9600, Parity::None, 1}, FaultyPortSystem::ParityDriver::Real, true},
        FramingCase{"parity_not_on_a_pty", {9600, Parity::Even, 1}, FaultyPortSystem::ParityDriver::Real, false},
        FramingCase{"even_parity_kept", {19200, Parity::Even, 1}, FaultyPortSystem::ParityDriver::Kept, true},
        FramingCase{"odd_parity_kept", {9600, Parity::Odd, 2}, FaultyPortSystem::ParityDriver::Kept, true},
        FramingCase{"parity_dropped_silently",
                    {9600, Parity::Even, 1},
                    FaultyPortSystem::ParityDriver::Dropped,
                    false,
                    LineSettings{9600, Parity::None, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SerialLinkTest, WriteMayTakeTwiceTheFramesLineTimePlusASecond)
{
    openAt(9600);
    // 8 bytes of 11 bits at 9600 bit/s: 9.2 ms, counted as 10.
    link.send(kReadRequest);
    EXPECT_EQ(system.lastWriteLimit(), 1020ms);
    link.close();

    openAt(4000000);
    link.send(kReadRequest);
    EXPECT_EQ(system.lastWriteLimit(), 1002ms);
}

TEST_F(SerialLinkTest, WriteToALineThatStoppedDrainingFailsInsteadOfHanging)
{
    // At this speed a full frame may take about a second; the far side never
    // reads, so the line's buffers fill up and a write stops being taken.
    openAt(4000000);
    const std::vector<std::uint8_t> fullFrame(kFrameBufferSize, 0x55);
    bool written = true;
    {
        Watchdog watchdog("a write to a line that does not drain", 60s);
        for (int frames = 0; written && frames < 1000; ++frames)
            written = link.send(fullFrame).written;
    }

    EXPECT_FALSE(written);
    EXPECT_EQ(events.boxTexts(), std::vector<std::string>{"发送数据出错"});
    expectBroken();
    link.close();
    expectClosed();
}

TEST_F(SerialLinkTest, PortClosedWhileBytesAreHandledOverEndsTheReadOutQuietly)
{
    openAt(9600);
    events.setReceivedBytesHook([this] { link.close(); });

    ASSERT_TRUE(pty.writeFar({0x01, 0x03, 0x0A}));
    ASSERT_TRUE(events.receiveAtLeast(link, 3));

    EXPECT_TRUE(events.boxes().empty());
    expectClosed();
}

TEST_F(SerialLinkTest, PortReopenedWhileBytesAreHandledOverKeepsTheNewOpeningsHandshake)
{
    openAt(9600);
    events.setReceivedBytesHook([this] {
        events.setReceivedBytesHook(nullptr);
        link.close();
        openAt(9600);
    });

    ASSERT_TRUE(pty.writeFar({0x01}));
    ASSERT_TRUE(events.receiveAtLeast(link, 1));

    expectOpen();
    expectRoundTrip(pty, {0x02, 0x03});
    settle();
    EXPECT_LE(events.mostPending(), 1u);
}

} // namespace

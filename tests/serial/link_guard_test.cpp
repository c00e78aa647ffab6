// What the link checks beyond the system's word: the speed the line took, a
// write the line never drains, and the port it still holds after handing
// bytes over.
#include "link_fixture.h"

#include "tests/support/watchdog.h"

#include <string>

namespace {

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
    EXPECT_EQ(events.openFailures()[0].cause, OpenFailure::Cause::SpeedRefused);
    EXPECT_EQ(events.openFailures()[0].askedSpeed, 9600);
    EXPECT_EQ(events.openFailures()[0].speedReadBack, GetParam().taken);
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

TEST_F(SerialLinkTest, WriteMayTakeTwiceTheFramesLineTimePlusASecond)
{
    openAt(9600);
    // 8 bytes of 11 bits at 9600 bit/s: 9.2 ms, counted as 10.
    link.sendHexFrame("010300000005");
    EXPECT_EQ(system.lastWriteLimit(), 1020ms);
    link.close();

    openAt(4000000);
    link.sendHexFrame("010300000005");
    EXPECT_EQ(system.lastWriteLimit(), 1002ms);
}

TEST_F(SerialLinkTest, WriteToALineThatStoppedDrainingFailsInsteadOfHanging)
{
    // At this speed a full frame may take about a second; the far side never
    // reads, so the line's buffers fill up and a write stops being taken.
    openAt(4000000);
    const std::string fullFrame(2 * (kFrameBufferSize - 2), '5');
    bool written = true;
    {
        Watchdog watchdog("a write to a line that does not drain", 60s);
        for (int frames = 0; written && frames < 1000; ++frames)
            written = link.sendHexFrame(fullFrame).written;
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

/*
 * Follows whole exchanges between the window and a device. In most tests the test plays the
 * device: it clicks a button, reads the frame at the far end of a pseudo-terminal, may write an
 * answer back, and waits for the status to change; the last two use a simulated sensor process
 * instead. Window and test share one thread, so answers, timeouts and loop ticks are handled only
 * while a helper such as waitFor or quietWhileRunning runs the event loop.
 */
#include <QLocale>

#include <gtest/gtest.h>

#include <vector>

#include "sim/sim_process.h"
#include "tests/support/pty_pair.h"
#include "window_fixture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

class WindowOnPty : public WindowFixture {
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        openPort(line.portPath());
        ASSERT_TRUE(window->portOpen());
    }

    // What the window wrote, gathered while its event loop keeps running
    // (the loop timer ticks only then).
    Bytes sentWhileRunning(std::size_t count, int ms = 5000)
    {
        Bytes sent;
        // Each pass polls without blocking and asks only for the bytes still missing, so those of
        // a later frame stay for the next call. When time runs out the result is merely shorter,
        // which is why callers check its size.
        waitFor([&] {
            const Bytes more = line.readFar(count - sent.size(), std::chrono::milliseconds(0));
            sent.insert(sent.end(), more.begin(), more.end());
            return sent.size() >= count;
        }, ms);
        return sent;
    }

    // Bytes sent during the wait stay buffered until the one read at the end. Frames left unread
    // earlier would count as noise too, so take them off the line first.
    bool quietWhileRunning(int ms)
    {
        QTest::qWait(ms);
        return line.readFar(1, std::chrono::milliseconds(0)).empty();
    }

    PtyPair line;
};

TEST_F(WindowOnPty, DefaultsWriteRegisterZeroOfAddressZero)
{
    click("writeButton");
    EXPECT_EQ(line.readFar(8), (Bytes{0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x88, 0x1B}));
    // The send box groups digits by field, with register and value in fours; received bytes are
    // shown in pairs instead.
    EXPECT_EQ(text("writeSentBox"), QStringLiteral("00 06 0000 0000 88 1B"));
    EXPECT_EQ(text("txLength"), QStringLiteral("8"));
    EXPECT_EQ(status(), QStringLiteral("已发送..."));
    EXPECT_TRUE(boxes.shown.isEmpty());
}

// Count zero is sent like any other, and the default timeout of 3 s becomes an interval of 3000
// ms.
TEST_F(WindowOnPty, ReadOfCountZeroSendsAndArmsTheTimeout)
{
    click("readButton");
    EXPECT_EQ(line.readFar(8), (Bytes{0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x44, 0x1B}));
    EXPECT_EQ(text("readSentBox"), QStringLiteral("00 03 0000 0000 44 1B"));
    EXPECT_TRUE(timer("receiveTimeout")->isEnabled());
    EXPECT_EQ(timer("receiveTimeout")->interval(), 3000);
}

TEST_F(WindowOnPty, OutOfRangeEntriesKeepAllTheirDigits)
{
    // Field widths are minimums, not limits: 256 becomes 100, -1 becomes FFFFFFFF and 70000
    // becomes 11170. With the function code that is 3+2+8+5, 18 digits or nine bytes, and two CRC
    // bytes make 11.
    setEntry("addressEntry", QStringLiteral("256"));
    setEntry("writeRegisterEntry", QStringLiteral("-1"));
    setEntry("writeValueEntry", QStringLiteral("70000"));
    click("writeButton");
    EXPECT_TRUE(text("writeSentBox").startsWith(QStringLiteral("100 06 FFFFFFFF 11170 ")));
    // "10006FFFFFFFF11170" pairs from the start; the CRC follows.
    const Bytes sent = line.readFar(11);
    // Must be fatal: the next line forms an iterator nine bytes in.
    ASSERT_EQ(sent.size(), 11u);
    EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 9), (Bytes{0x10, 0x00, 0x6F, 0xFF, 0xFF, 0xFF, 0xF1, 0x11, 0x70}));
    EXPECT_EQ(text("txLength"), QStringLiteral("11"));
}

TEST_F(WindowOnPty, AnswerIsEchoedAtTheCaretAndCanBeUndone)
{
    click("writeButton");
    line.readFar(8);
    ASSERT_TRUE(line.writeFar({0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x88, 0x1B}));
    ASSERT_TRUE(waitFor([&] { return status() == QStringLiteral("CRC校验正确"); }));
    EXPECT_EQ(text("writeReceivedBox"), QStringLiteral("00 06 00 00 00 00 88 1B "));
    EXPECT_EQ(text("rxCount"), QStringLiteral("8"));
    EXPECT_FALSE(timer("receiveTimeout")->isEnabled());
    auto* edit = control<QLineEdit>("writeReceivedBox");
    // QLineEdit::setText clears the undo history, so this holds only if the answer is inserted as
    // an edit.
    EXPECT_TRUE(edit->isUndoAvailable());
}

TEST_F(WindowOnPty, SilentDeviceReportsTheTimeout)
{
    setEntry("timeoutEntry", QStringLiteral("1"));
    click("readButton");
    // No event loop has run since the click, so the timeout cannot have fired yet.
    EXPECT_EQ(status(), QStringLiteral("已发送..."));
    EXPECT_TRUE(waitFor([&] { return status() == QStringLiteral("接收超时"); }));
    EXPECT_FALSE(timer("receiveTimeout")->isEnabled());
}

// Zero means no limit: the timer counts as enabled but has no countdown, which is what -1 tells.
TEST_F(WindowOnPty, TimeoutZeroNeverFires)
{
    setEntry("timeoutEntry", QStringLiteral("0"));
    click("readButton");
    EXPECT_TRUE(timer("receiveTimeout")->isEnabled());
    EXPECT_EQ(timer("receiveTimeout")->remainingTime(), -1);
}

TEST_F(WindowOnPty, UnansweredLoopKeepsOneCountdown)
{
    setEntry("timeoutEntry", QStringLiteral("3"));
    auto* loop = control<QCheckBox>("loopCheck");
    loop->click();
    ASSERT_TRUE(timer("loopTimer")->isEnabled());
    // The first tick arms the timeout; the next, with the same entry, leaves
    // that countdown running instead of starting a full one.
    EXPECT_EQ(sentWhileRunning(8).size(), 8u);
    EXPECT_EQ(sentWhileRunning(8).size(), 8u);
    // Ticks come a second apart, so about 2000 ms of the 3000 are left at the second one; a
    // restarted countdown would still be near 3000.
    EXPECT_LT(timer("receiveTimeout")->remainingTime(), 2500);
    loop->click();
    EXPECT_FALSE(timer("loopTimer")->isEnabled());
    EXPECT_TRUE(quietWhileRunning(1300));
}

TEST_F(WindowOnPty, LoopReadsOncePerSecondUntilThePortCloses)
{
    control<QCheckBox>("loopCheck")->click();
    EXPECT_TRUE(quietWhileRunning(700));  // checking the box does not read at once
    // Sixteen bytes are two read frames of eight, which shows that the loop repeats.
    EXPECT_EQ(sentWhileRunning(16).size(), 16u);
    click("closeButton");
    EXPECT_FALSE(control<QCheckBox>("loopCheck")->isChecked());
    EXPECT_FALSE(timer("loopTimer")->isEnabled());
    EXPECT_FALSE(window->portOpen());
    // Longer than the one-second period, so a tick that survived the close would be caught.
    EXPECT_TRUE(quietWhileRunning(1300));
}

TEST_F(WindowOnPty, FailedWriteShowsOneBoxAndEndsTheLoop)
{
    control<QCheckBox>("loopCheck")->click();
    // Set after the port is open and the loop is on, so it is the write of the next tick that
    // fails.
    ports.fail(PortOp::Write);
    ASSERT_TRUE(waitFor([&] { return !boxes.shown.isEmpty(); }));
    EXPECT_EQ(boxes.shown, QStringList{QStringLiteral("information: 发送数据出错")});
    EXPECT_FALSE(control<QCheckBox>("loopCheck")->isChecked());
    EXPECT_TRUE(window->portOpen());
    EXPECT_FALSE(control<QAbstractButton>("openButton")->isEnabled());
    // The steps after the write still ran.
    EXPECT_EQ(status(), QStringLiteral("已发送..."));
    click("closeButton");
    EXPECT_FALSE(window->portOpen());
    EXPECT_TRUE(control<QAbstractButton>("openButton")->isEnabled());
    EXPECT_EQ(boxes.shown.size(), 1);
}

// The answer carries 0A, ten data bytes, for five registers. The last three are 005F = 95, 09E6 =
// 2534, shown as 25,34, and FF9C = -100 as a signed number, shown as -1,00.
TEST_F(WindowOnPty, CommaLocaleShowsACommaInTemperatures)
{
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    setEntry("addressEntry", QStringLiteral("1"));
    setEntry("readCountEntry", QStringLiteral("5"));
    click("readButton");
    line.readFar(8);
    ASSERT_TRUE(line.writeFar({0x01, 0x03, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x5F, 0x09, 0xE6, 0xFF, 0x9C, 0x13, 0x49}));
    const bool shown = waitFor([&] { return status() == QStringLiteral("CRC校验正确"); });
    // The default locale belongs to the whole process. It is put back before the assertion,
    // because a failing ASSERT leaves the test at once and later tests would inherit the comma.
    QLocale::setDefault(QLocale::system());
    ASSERT_TRUE(shown);
    EXPECT_EQ(text("objectTemperature"), QStringLiteral("25,34"));
    EXPECT_EQ(text("ambientTemperature"), QStringLiteral("-1,00"));
    EXPECT_EQ(text("emissivity"), QStringLiteral("95"));
}

class WindowWithSensor : public WindowFixture {
protected:
    // gtest builds a new fixture for each test, so each gets its own sensor and the emissivity
    // written in one does not reach another.
    SimProcess sensor{{"--fixed", "--to", "25.34", "--ta", "-1.00", "--emissivity", "95"}};
};

TEST_F(WindowWithSensor, ReadOfFiveRegistersShowsTheValues)
{
    ASSERT_TRUE(sensor.isRunning()) << sensor.error();
    openPort(sensor.portPath());
    setEntry("addressEntry", QStringLiteral("1"));
    setEntry("readCountEntry", QStringLiteral("5"));
    click("readButton");
    EXPECT_EQ(text("readSentBox"), QStringLiteral("01 03 0000 0005 85 C9"));
    ASSERT_TRUE(waitFor([&] { return status() == QStringLiteral("CRC校验正确"); }));
    EXPECT_EQ(text("objectTemperature"), QStringLiteral("25.34"));
    EXPECT_EQ(text("ambientTemperature"), QStringLiteral("-1.00"));
    EXPECT_EQ(text("emissivity"), QStringLiteral("95"));
    // Three bytes of header, ten of data and two of CRC; the received box shows each as two digits
    // and a blank, hence 45 characters.
    EXPECT_EQ(text("rxCount"), QStringLiteral("15"));
    EXPECT_EQ(text("readReceivedBox").size(), 45);
    EXPECT_TRUE(boxes.shown.isEmpty());
}

// $5A is 90, so the value read back must differ from the 95 the sensor started with.
TEST_F(WindowWithSensor, WriteThenReadEmissivity)
{
    ASSERT_TRUE(sensor.isRunning()) << sensor.error();
    openPort(sensor.portPath());
    setEntry("addressEntry", QStringLiteral("1"));
    setEntry("writeRegisterEntry", QStringLiteral("2"));
    setEntry("writeValueEntry", QStringLiteral("$5A"));
    click("writeButton");
    ASSERT_TRUE(waitFor([&] { return status() == QStringLiteral("CRC校验正确"); }));
    EXPECT_EQ(text("writeReceivedBox"), QStringLiteral("01 06 00 02 00 5A A8 31 "));
    setEntry("readStartEntry", QStringLiteral("2"));
    setEntry("readCountEntry", QStringLiteral("1"));
    click("readButton");
    // One register is answered with 3+2+2 = 7 bytes. The write's answer had eight, so a count left
    // over from it cannot end this wait.
    ASSERT_TRUE(waitFor([&] { return text("rxCount") == QStringLiteral("7"); }));
    EXPECT_EQ(status(), QStringLiteral("CRC校验正确"));
    EXPECT_EQ(text("emissivity"), QStringLiteral("90"));
}

}  // namespace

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
        ASSERT_TRUE(form->PortOpen());
    }

    // What the window wrote, gathered while its event loop keeps running
    // (the loop timer ticks only then).
    Bytes sentWhileRunning(std::size_t count, int ms = 5000)
    {
        Bytes sent;
        waitFor([&] {
            const Bytes more = line.readFar(count - sent.size(), std::chrono::milliseconds(0));
            sent.insert(sent.end(), more.begin(), more.end());
            return sent.size() >= count;
        }, ms);
        return sent;
    }

    bool quietWhileRunning(int ms)
    {
        QTest::qWait(ms);
        return line.readFar(1, std::chrono::milliseconds(0)).empty();
    }

    PtyPair line;
};

TEST_F(WindowOnPty, DefaultsWriteRegisterZeroOfAddressZero)
{
    click("Button2");
    EXPECT_EQ(line.readFar(8), (Bytes{0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x88, 0x1B}));
    EXPECT_EQ(text("Edit1"), QStringLiteral("00 06 0000 0000 88 1B"));
    EXPECT_EQ(text("Label9"), QStringLiteral("8"));
    EXPECT_EQ(status(), QStringLiteral("已发送..."));
    EXPECT_TRUE(boxes.shown.isEmpty());
}

TEST_F(WindowOnPty, ReadOfCountZeroSendsAndArmsTheTimeout)
{
    click("Button3");
    EXPECT_EQ(line.readFar(8), (Bytes{0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x44, 0x1B}));
    EXPECT_EQ(text("Edit3"), QStringLiteral("00 03 0000 0000 44 1B"));
    EXPECT_TRUE(timer("Timer1")->isEnabled());
    EXPECT_EQ(timer("Timer1")->interval(), 3000);
}

TEST_F(WindowOnPty, OutOfRangeEntriesKeepAllTheirDigits)
{
    setEntry("ComboBox8", QStringLiteral("256"));
    setEntry("ComboBox9", QStringLiteral("-1"));
    setEntry("ComboBox10", QStringLiteral("70000"));
    click("Button2");
    EXPECT_TRUE(text("Edit1").startsWith(QStringLiteral("100 06 FFFFFFFF 11170 ")));
    // "10006FFFFFFFF11170" pairs from the start; the CRC follows.
    const Bytes sent = line.readFar(11);
    ASSERT_EQ(sent.size(), 11u);
    EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 9), (Bytes{0x10, 0x00, 0x6F, 0xFF, 0xFF, 0xFF, 0xF1, 0x11, 0x70}));
    EXPECT_EQ(text("Label9"), QStringLiteral("11"));
}

TEST_F(WindowOnPty, AnswerIsEchoedAtTheCaretAndCanBeUndone)
{
    click("Button2");
    line.readFar(8);
    ASSERT_TRUE(line.writeFar({0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x88, 0x1B}));
    ASSERT_TRUE(waitFor([&] { return status() == QStringLiteral("CRC校验正确"); }));
    EXPECT_EQ(text("Edit2"), QStringLiteral("00 06 00 00 00 00 88 1B "));
    EXPECT_EQ(text("Label10"), QStringLiteral("8"));
    EXPECT_FALSE(timer("Timer1")->isEnabled());
    auto* edit = control<QLineEdit>("Edit2");
    EXPECT_TRUE(edit->isUndoAvailable());
}

TEST_F(WindowOnPty, SilentDeviceReportsTheTimeout)
{
    setEntry("ComboBox7", QStringLiteral("1"));
    click("Button3");
    EXPECT_EQ(status(), QStringLiteral("已发送..."));
    EXPECT_TRUE(waitFor([&] { return status() == QStringLiteral("接收超时"); }));
    EXPECT_FALSE(timer("Timer1")->isEnabled());
}

TEST_F(WindowOnPty, TimeoutZeroNeverFires)
{
    setEntry("ComboBox7", QStringLiteral("0"));
    click("Button3");
    EXPECT_TRUE(timer("Timer1")->isEnabled());
    EXPECT_EQ(timer("Timer1")->remainingTime(), -1);
}

TEST_F(WindowOnPty, UnansweredLoopKeepsOneCountdown)
{
    setEntry("ComboBox7", QStringLiteral("3"));
    auto* loop = control<QCheckBox>("CheckBox1");
    loop->click();
    ASSERT_TRUE(timer("Timer2")->isEnabled());
    // The first tick arms the timeout; the next, with the same entry, leaves
    // that countdown running instead of starting a full one.
    EXPECT_EQ(sentWhileRunning(8).size(), 8u);
    EXPECT_EQ(sentWhileRunning(8).size(), 8u);
    EXPECT_LT(timer("Timer1")->remainingTime(), 2500);
    loop->click();
    EXPECT_FALSE(timer("Timer2")->isEnabled());
    EXPECT_TRUE(quietWhileRunning(1300));
}

TEST_F(WindowOnPty, LoopReadsOncePerSecondUntilThePortCloses)
{
    control<QCheckBox>("CheckBox1")->click();
    EXPECT_TRUE(quietWhileRunning(700));  // checking the box does not read at once
    EXPECT_EQ(sentWhileRunning(16).size(), 16u);
    click("Button1");
    EXPECT_FALSE(control<QCheckBox>("CheckBox1")->isChecked());
    EXPECT_FALSE(timer("Timer2")->isEnabled());
    EXPECT_FALSE(form->PortOpen());
    EXPECT_TRUE(quietWhileRunning(1300));
}

TEST_F(WindowOnPty, FailedWriteShowsOneBoxAndEndsTheLoop)
{
    control<QCheckBox>("CheckBox1")->click();
    ports.fail(PortOp::Write);
    ASSERT_TRUE(waitFor([&] { return !boxes.shown.isEmpty(); }));
    EXPECT_EQ(boxes.shown, QStringList{QStringLiteral("information: 发送数据出错")});
    EXPECT_FALSE(control<QCheckBox>("CheckBox1")->isChecked());
    EXPECT_TRUE(form->PortOpen());
    EXPECT_FALSE(control<QAbstractButton>("BitBtn1")->isEnabled());
    // The steps after the write still ran.
    EXPECT_EQ(status(), QStringLiteral("已发送..."));
    click("Button1");
    EXPECT_FALSE(form->PortOpen());
    EXPECT_TRUE(control<QAbstractButton>("BitBtn1")->isEnabled());
    EXPECT_EQ(boxes.shown.size(), 1);
}

TEST_F(WindowOnPty, CommaLocaleShowsACommaInTemperatures)
{
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    setEntry("ComboBox8", QStringLiteral("1"));
    setEntry("ComboBox12", QStringLiteral("5"));
    click("Button3");
    line.readFar(8);
    ASSERT_TRUE(line.writeFar({0x01, 0x03, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x5F, 0x09, 0xE6, 0xFF, 0x9C, 0x13, 0x49}));
    const bool shown = waitFor([&] { return status() == QStringLiteral("CRC校验正确"); });
    QLocale::setDefault(QLocale::system());
    ASSERT_TRUE(shown);
    EXPECT_EQ(text("Label4"), QStringLiteral("25,34"));
    EXPECT_EQ(text("Label23"), QStringLiteral("-1,00"));
    EXPECT_EQ(text("Label25"), QStringLiteral("95"));
}

class WindowWithSensor : public WindowFixture {
protected:
    SimProcess sensor{{"--fixed", "--to", "25.34", "--ta", "-1.00", "--emissivity", "95"}};
};

TEST_F(WindowWithSensor, ReadOfFiveRegistersShowsTheValues)
{
    ASSERT_TRUE(sensor.isRunning()) << sensor.error();
    openPort(sensor.portPath());
    setEntry("ComboBox8", QStringLiteral("1"));
    setEntry("ComboBox12", QStringLiteral("5"));
    click("Button3");
    EXPECT_EQ(text("Edit3"), QStringLiteral("01 03 0000 0005 85 C9"));
    ASSERT_TRUE(waitFor([&] { return status() == QStringLiteral("CRC校验正确"); }));
    EXPECT_EQ(text("Label4"), QStringLiteral("25.34"));
    EXPECT_EQ(text("Label23"), QStringLiteral("-1.00"));
    EXPECT_EQ(text("Label25"), QStringLiteral("95"));
    EXPECT_EQ(text("Label10"), QStringLiteral("15"));
    EXPECT_EQ(text("Edit4").size(), 45);
    EXPECT_TRUE(boxes.shown.isEmpty());
}

TEST_F(WindowWithSensor, WriteThenReadEmissivity)
{
    ASSERT_TRUE(sensor.isRunning()) << sensor.error();
    openPort(sensor.portPath());
    setEntry("ComboBox8", QStringLiteral("1"));
    setEntry("ComboBox9", QStringLiteral("2"));
    setEntry("ComboBox10", QStringLiteral("$5A"));
    click("Button2");
    ASSERT_TRUE(waitFor([&] { return status() == QStringLiteral("CRC校验正确"); }));
    EXPECT_EQ(text("Edit2"), QStringLiteral("01 06 00 02 00 5A A8 31 "));
    setEntry("ComboBox11", QStringLiteral("2"));
    setEntry("ComboBox12", QStringLiteral("1"));
    click("Button3");
    ASSERT_TRUE(waitFor([&] { return text("Label10") == QStringLiteral("7"); }));
    EXPECT_EQ(status(), QStringLiteral("CRC校验正确"));
    EXPECT_EQ(text("Label25"), QStringLiteral("90"));
}

}  // namespace

/*
 * Drives the window through its own widgets, with a pseudo-terminal as the serial line, to pin
 * down what odd entries, a port that will not open and refused line settings lead to. Each test
 * fills in entries, opens a port or clicks a button, then compares four traces: the message boxes,
 * the bytes at the far end, the status bar and the ports still held. The value-parameterised
 * suites keep their inputs and expected results in tables, so a new case is usually one more row.
 * Settings such as stop bits and RS-485 must be in place before openPort, because they are applied
 * at the open.
 */
#include <QCoreApplication>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "tests/support/pty_pair.h"
#include "window_fixture.h"

namespace {

struct EntryCase {
    // Doubles as the test's name suffix through the lambda at the instantiation, so it must be
    // unique in its table and hold only letters, digits and underscores.
    const char* name;
    const char* button;  // "writeButton" (write) or "readButton" (read)
    // Only the entries that differ from the fixture's defaults, set in the order listed.
    std::vector<std::pair<const char*, QString>> entries;
    // Expected boxes in the order shown, each written as its kind, a colon and its text.
    QStringList boxes;
    // Length of the whole frame, CRC included; 0 means that the line must stay silent.
    std::size_t bytesSent;
    QString sendBoxStart;  // what the send box starts with afterwards
};

// Far too long for any built-in integer type, and the error must still quote all 300 digits.
const QString kLongDigits = QString(300, QLatin1Char('1'));

class RequestEntries : public WindowFixture, public testing::WithParamInterface<EntryCase> {
protected:
    void SetUp() override
    {
        // This override replaces the base set-up, which therefore has to be called by hand before
        // any helper of the fixture is used.
        WindowFixture::SetUp();
        openPort(line.portPath());
        // A fatal failure in SetUp makes gtest skip the test body, so no case runs against a
        // closed port.
        ASSERT_TRUE(window->portOpen());
    }
    PtyPair line;
};

// Runs one row: set the entries, mark the send box, click, then compare boxes, bytes, send box and
// status with the row.
TEST_P(RequestEntries, ChecksEachEntryInTurn)
{
    const EntryCase& c = GetParam();
    for (const auto& [entry, value] : c.entries)
        setEntry(entry, value);
    // Wrapping the name in a QByteArray compares the characters; == on two plain char pointers
    // would compare addresses.
    const char* sendBox = QByteArray(c.button) == "writeButton" ? "writeSentBox" : "readSentBox";
    // A known text, so that a request refused before sending can be seen to have left the box
    // alone.
    control<QLineEdit>(sendBox)->setText(QStringLiteral("earlier"));
    const QString statusBefore = status();

    click(c.button);

    EXPECT_EQ(boxes.shown, c.boxes);
    if (c.bytesSent == 0) {
        // Silence can only be judged over a span of time, which adds 100 ms to each row that sends
        // nothing.
        EXPECT_TRUE(line.farStaysQuiet(std::chrono::milliseconds(100)));
    } else {
        EXPECT_EQ(line.readFar(c.bytesSent).size(), c.bytesSent);
    }
    // Only the start is compared, which lets the rows leave out the CRC digits.
    EXPECT_TRUE(text(sendBox).startsWith(c.sendBoxStart)) << text(sendBox).toStdString();
    // A box means that the request was broken off. The status must then be the old one even where
    // the frame had already gone out, as with a bad timeout.
    if (c.bytesSent == 0 || !c.boxes.isEmpty()) {
        EXPECT_EQ(status(), statusBefore);
    }
}

// Quotes the entry exactly as typed, blanks included: "7 " gives '7 ' in the message.
QString conversionError(const QString& text)
{
    return QStringLiteral("error: '") + text + QStringLiteral("' is not a valid integer value");
}

// The upper bound is the largest whole number of seconds whose milliseconds fit in a signed 32-bit
// integer: 2147483 s is 2147483000 ms, below 2147483647, while 2147484 s would be above it.
const QString kTimeoutRange = QStringLiteral("error: 接收超时应在 0 到 2147483 秒之间");

// The rows fix the number syntax: a leading blank, a plus sign and the hex prefixes $, 0x and x
// are taken, a trailing blank is not, and 2147483648 is one past the 32-bit limit. Negative
// numbers go out as eight hex digits, which lengthens the frame: address -1 gives 8+2+4+4 digits
// plus 4 for the CRC, 22 in all or 11 bytes; start -2 gives 20 digits or 10 bytes. With two bad
// entries only the first one checked, the address, is reported.
INSTANTIATE_TEST_SUITE_P(
    BadAndOddInput, RequestEntries,
    testing::Values(
        EntryCase{"address_empty", "writeButton", {{"addressEntry", ""}}, {"information: 设备地址不能为空"}, 0, "earlier"},
        EntryCase{"address_blanks_only", "writeButton", {{"addressEntry", "  "}}, {conversionError("  ")}, 0, "earlier"},
        EntryCase{"address_trailing_blank", "writeButton", {{"addressEntry", "7 "}}, {conversionError("7 ")}, 0, "earlier"},
        EntryCase{"address_leading_blank", "writeButton", {{"addressEntry", " 7"}}, {}, 8, "07 06 0000 0000 "},
        EntryCase{"address_letters", "writeButton", {{"addressEntry", "abc"}}, {conversionError("abc")}, 0, "earlier"},
        EntryCase{"address_overflow", "writeButton", {{"addressEntry", "2147483648"}}, {conversionError("2147483648")}, 0,
                  "earlier"},
        EntryCase{"address_very_long", "writeButton", {{"addressEntry", kLongDigits}}, {conversionError(kLongDigits)}, 0,
                  "earlier"},
        EntryCase{"address_dollar_hex", "writeButton", {{"addressEntry", "$1F"}}, {}, 8, "1F 06 "},
        EntryCase{"address_0x_hex", "writeButton", {{"addressEntry", "0x1F"}}, {}, 8, "1F 06 "},
        EntryCase{"address_negative", "writeButton", {{"addressEntry", "-1"}}, {}, 11, "FFFFFFFF 06 "},
        EntryCase{"bad_address_before_empty_register", "writeButton", {{"addressEntry", "x"}, {"writeRegisterEntry", ""}},
                  {conversionError("x")}, 0, "earlier"},
        EntryCase{"register_empty", "writeButton", {{"writeRegisterEntry", ""}}, {"information: 寄存器不能为空"}, 0, "earlier"},
        EntryCase{"register_letters", "writeButton", {{"writeRegisterEntry", "r2"}}, {conversionError("r2")}, 0, "earlier"},
        EntryCase{"value_empty", "writeButton", {{"writeValueEntry", ""}}, {"information: 数值不能为空"}, 0, "earlier"},
        EntryCase{"value_plus_sign", "writeButton", {{"writeValueEntry", "+100"}}, {}, 8, "00 06 0000 0064 "},
        EntryCase{"start_empty", "readButton", {{"readStartEntry", ""}}, {"information: 寄存器不能为空"}, 0, "earlier"},
        EntryCase{"count_empty", "readButton", {{"readCountEntry", ""}}, {"information: 数值不能为空"}, 0, "earlier"},
        EntryCase{"count_hex_x", "readButton", {{"readCountEntry", "x5"}}, {}, 8, "00 03 0000 0005 "},
        EntryCase{"start_negative_still_sent", "readButton", {{"readStartEntry", "-2"}}, {}, 10, "00 03 FFFFFFFE "},
        // A bad timeout ends the request after its frame went out: no echo,
        // no status, the read button's send box emptied.
        EntryCase{"timeout_empty", "readButton", {{"timeoutEntry", ""}}, {conversionError("")}, 8, ""},
        EntryCase{"timeout_negative", "readButton", {{"timeoutEntry", "-1"}}, {kTimeoutRange}, 8, ""},
        EntryCase{"timeout_too_large_for_milliseconds", "writeButton", {{"timeoutEntry", "2147484"}}, {kTimeoutRange},
                  8, "earlier"},
        EntryCase{"timeout_longest", "writeButton", {{"timeoutEntry", "2147483"}}, {}, 8, "00 06 0000 0000 "}),
    [](const auto& info) { return std::string(info.param.name); });

// Runs on the plain fixture, where no port has been opened, and expects one box for each of the
// three clicks.
TEST_F(WindowFixture, RequestsAndLoopNeedAnOpenPort)
{
    click("writeButton");
    click("readButton");
    control<QCheckBox>("loopCheck")->click();
    EXPECT_EQ(boxes.shown, (QStringList{"information: 未打开串口", "information: 未打开串口",
                                        "information: 未打开串口"}));
    // The click itself would check the box, so finding it unchecked shows that the window took the
    // check back.
    EXPECT_FALSE(control<QCheckBox>("loopCheck")->isChecked());
    EXPECT_FALSE(timer("loopTimer")->isEnabled());
}

// The speed text has to be converted before the port system is touched, so a bad one leaves
// nothing to release.
TEST_F(WindowFixture, BadSpeedAcquiresNothing)
{
    PtyPair line;
    openPort(line.portPath(), QStringLiteral("fast"));
    EXPECT_EQ(boxes.shown, QStringList{"error: 'fast' is not a valid integer value"});
    EXPECT_FALSE(window->portOpen());
    // Counting the calls is stricter than looking at livePorts, which would also be 0 after an
    // open followed by a close.
    EXPECT_EQ(ports.calls(PortOp::OpenPort), 0);
    EXPECT_EQ(ports.calls(PortOp::CreateEvent), 0);
}

// An empty name ends in the same box as a missing device, and the open button stays enabled for
// another try.
TEST_F(WindowFixture, EmptyPortNameFailsToOpen)
{
    openPort("");
    EXPECT_EQ(boxes.shown, QStringList{"notice: 串口打开失败!"});
    EXPECT_FALSE(window->portOpen());
    EXPECT_TRUE(control<QAbstractButton>("openButton")->isEnabled());
}

// Covers two causes in turn: a device that does not exist, where the bare name is reported with
// /dev/ in front, and a port that is already held.
TEST_F(WindowFixture, PortThatDoesNotOpenIsNamedWithItsCauseInTheStatusBar)
{
    openPort("thermo-rtu-missing");
    EXPECT_EQ(boxes.shown, QStringList{"notice: 串口打开失败!"});
    EXPECT_EQ(status(), QStringLiteral("打开 /dev/thermo-rtu-missing 失败：设备不存在"));

    PtyPair line;
    OpenFailure unused;
    // The test process itself holds the port, so the holder named in the status must be this
    // program and its pid. The handle has to stay in scope until the second attempt is over.
    const auto holder = posixPortSystem().openPort(line.portPath(), unused);
    ASSERT_TRUE(holder);
    openPort(line.portPath());
    // Linux keeps at most 15 characters of a process name, hence left(15). The two strings go in
    // with one arg call, so a percent sign in the path is not taken for a place marker; the pid
    // then fills the remaining %3.
    EXPECT_EQ(status(), QStringLiteral("打开 %1 失败：端口被 %2 (pid %3) 占用")
                            .arg(QString::fromStdString(line.portPath()),
                                 QFileInfo(QCoreApplication::applicationFilePath()).fileName().left(15))
                            .arg(QCoreApplication::applicationPid()));
    EXPECT_FALSE(window->portOpen());
    EXPECT_TRUE(control<QAbstractButton>("openButton")->isEnabled());
}

// QLabel returns its text unrendered in either format, so equal text proves little here; the width
// is what tells plain text from markup. The repeated tags make that difference large.
TEST_F(WindowFixture, StatusTextIsShownAsItIsNotAsMarkup)
{
    // A path, like another process's name, may hold what looks like markup.
    const std::string path = "/dev/<b><b><b><b><b><b><b><b>ttyUSB9";
    openPort(path);

    auto* statusText = control<QLabel>("statusText");
    EXPECT_EQ(status(), QStringLiteral("打开 %1 失败：设备不存在").arg(QString::fromStdString(path)));
    // Taken for markup, the tags would vanish and the text need less room.
    EXPECT_GE(statusText->sizeHint().width(), statusText->fontMetrics().horizontalAdvance(status()));
}

struct RefusedSpeedCase {
    const char* name;
    // The speed the driver claims afterwards: 19200 differs from the 9600 asked for, and 0 leads
    // to the message that the settings cannot be read.
    std::optional<std::int32_t> readBack;  // none: the driver refuses the setting
    QString cause;
};

class RefusedSpeed : public WindowFixture, public testing::WithParamInterface<RefusedSpeedCase> {};

// Unlike a device that is missing, a refused speed is reported in the status bar alone, with no
// box.
TEST_P(RefusedSpeed, IsSaidInTheStatusBarWithTheSpeedsAndNoBox)
{
    PtyPair line;
    if (GetParam().readBack)
        ports.takeSpeed(*GetParam().readBack);
    else
        ports.fail(PortOp::ConfigureLine);

    openPort(line.portPath(), QStringLiteral("9600"));

    EXPECT_FALSE(window->portOpen());
    // The failed open must give the port back, or the next try would find it held.
    EXPECT_EQ(ports.livePorts(), 0);
    EXPECT_TRUE(boxes.shown.isEmpty()) << boxes.shown.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(status(), QStringLiteral("打开 %1 失败：%2").arg(QString::fromStdString(line.portPath()), GetParam().cause));
    EXPECT_TRUE(control<QAbstractButton>("openButton")->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, RefusedSpeed,
    testing::Values(RefusedSpeedCase{"old_speed_kept", 19200, QStringLiteral("线路速率为 19200 bit/s，不是所设的 9600 bit/s")},
                    RefusedSpeedCase{"speed_unreadable", 0, QStringLiteral("设为 9600 bit/s 8N2 后读不出线路设置")},
                    RefusedSpeedCase{"setting_refused", std::nullopt, QStringLiteral("无法将线路设为 9600 bit/s 8N2")}),
    [](const auto& info) { return std::string(info.param.name); });

// RS-485 mode asked for at start-up is set at the open and read back; a
// driver that refuses it, or reads back other, is a port that did not open:
// the box, the setting named in the status bar, nothing held, the mode taken
// out again.
struct Rs485Case {
    const char* name;
    // How the substitute driver answers: passing the call on to the real line, taking the mode, or
    // reading it back as off.
    FaultyPortSystem::Rs485Driver driver;
    // Makes the setting call itself fail, whatever the driver would have answered.
    bool setFails;
    QString cause; // empty: it opens
};

class Rs485AtTheOpen : public WindowFixture, public testing::WithParamInterface<Rs485Case> {};

TEST_P(Rs485AtTheOpen, IsSetAndReadBackOrTheOpenFails)
{
    const Rs485Case& c = GetParam();
    PtyPair line;
    ports.driveRs485(c.driver);
    if (c.setFails)
        ports.fail(PortOp::SetRs485);
    // The two delays differ, so a swap of before and after would show in the messages and in the
    // comparison with the mode left.
    const Rs485Mode asked{std::chrono::milliseconds(2), std::chrono::milliseconds(3)};
    StartOptions options;
    options.rs485 = asked;
    // Has to come before the open, which is when the mode is set.
    window->presetEntries(options);

    openPort(line.portPath());

    if (c.cause.isEmpty()) {
        EXPECT_TRUE(window->portOpen());
        EXPECT_EQ(ports.rs485Left(), asked);
        EXPECT_TRUE(boxes.shown.isEmpty()) << boxes.shown.join(QLatin1Char('|')).toStdString();
        return;
    }
    EXPECT_FALSE(window->portOpen());
    EXPECT_EQ(boxes.shown, QStringList{"notice: 串口打开失败!"});
    EXPECT_EQ(status(), QStringLiteral("打开 %1 失败：%2").arg(QString::fromStdString(line.portPath()), c.cause));
    EXPECT_EQ(ports.livePorts(), 0);
    // A mode that was set but not confirmed must not stay behind on the line.
    EXPECT_FALSE(ports.rs485Left().has_value());
    EXPECT_TRUE(control<QAbstractButton>("openButton")->isEnabled());
    // Nothing is held: without the mode, the port opens.
    window->presetEntries(StartOptions{});
    openPort(line.portPath());
    EXPECT_TRUE(window->portOpen());
}

// The system's own error text ends the two refusals: the pseudo-terminal's comes from the real
// call, while "refused" pairs a willing driver with a failing set. "reads_back_off" has no error
// to quote, since the call succeeds and only the comparison fails.
INSTANTIATE_TEST_SUITE_P(
    Drivers, Rs485AtTheOpen,
    testing::Values(
        // A pseudo-terminal has no RS-485 mode, as most USB adapters' drivers.
        Rs485Case{"pseudo_terminal", FaultyPortSystem::Rs485Driver::Real, false,
                  QStringLiteral("驱动拒绝了 RS-485 模式（发送时 RTS 有效，发送后无效；发送前延时 2 ms，发送后延时 3 ms）："
                                 "Inappropriate ioctl for device")},
        Rs485Case{"refused", FaultyPortSystem::Rs485Driver::Taken, true,
                  QStringLiteral("驱动拒绝了 RS-485 模式（发送时 RTS 有效，发送后无效；发送前延时 2 ms，发送后延时 3 ms）："
                                 "Invalid argument")},
        Rs485Case{"reads_back_off", FaultyPortSystem::Rs485Driver::ReadsOff, false,
                  QStringLiteral("驱动未采用 RS-485 模式（发送时 RTS 有效，发送后无效；发送前延时 2 ms，发送后延时 3 ms），"
                                 "读回的设置不同")},
        Rs485Case{"taken", FaultyPortSystem::Rs485Driver::Taken, false, QString()}),
    [](const auto& info) { return std::string(info.param.name); });

struct StopBitsCase {
    const char* name;
    QString text;
    // Three states: true for two stop bits, false for one, none for a text that must be refused.
    std::optional<bool> twoStopBits; // none: not opened
};

class StopBitsChosen : public WindowFixture, public testing::WithParamInterface<StopBitsCase> {};

// The stop-bit selector takes effect at the open; the window runs no parity.
TEST_P(StopBitsChosen, SetTheLineAtTheOpen)
{
    PtyPair line;
    // Typed as free text, which allows values that the list does not offer.
    control<QComboBox>("stopBitsSelector")->setEditText(GetParam().text);
    openPort(line.portPath());

    EXPECT_TRUE(boxes.shown.isEmpty()) << boxes.shown.join(QLatin1Char('|')).toStdString();
    // Tests whether a value is present, not what it is: the rows that expect one stop bit hold
    // false and still go on to the checks below.
    if (!GetParam().twoStopBits) {
        EXPECT_FALSE(window->portOpen());
        EXPECT_EQ(ports.livePorts(), 0);
        EXPECT_EQ(status(), QStringLiteral("停止位只能是 1 或 2，不是“%1”").arg(GetParam().text.trimmed()));
        return;
    }
    EXPECT_TRUE(window->portOpen());
    // CSTOPB set means two stop bits and clear means one; a clear PARENB means no parity.
    EXPECT_EQ((line.lineSettings().c_cflag & CSTOPB) != 0, *GetParam().twoStopBits);
    EXPECT_EQ(line.lineSettings().c_cflag & PARENB, 0u);
}

INSTANTIATE_TEST_SUITE_P(Selector, StopBitsChosen,
                         testing::Values(StopBitsCase{"two", QStringLiteral("2"), true},
                                         StopBitsCase{"one", QStringLiteral("1"), false},
                                         StopBitsCase{"one_with_blanks", QStringLiteral(" 1 "), false},
                                         StopBitsCase{"one_and_a_half", QStringLiteral("1.5"), std::nullopt},
                                         StopBitsCase{"empty", QString(), std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

// The second open on the same path shows that closing released the port and left the window ready
// for use.
TEST_F(WindowFixture, OpenAndCloseTogglesTheOpenButton)
{
    PtyPair line;
    control<QComboBox>("stopBitsSelector")->setEditText(QStringLiteral("1"));
    openPort(line.portPath());
    EXPECT_TRUE(window->portOpen());
    EXPECT_FALSE(control<QAbstractButton>("openButton")->isEnabled());
    EXPECT_FALSE(line.lineSettings().c_cflag & CSTOPB);
    click("closeButton");
    EXPECT_FALSE(window->portOpen());
    EXPECT_TRUE(control<QAbstractButton>("openButton")->isEnabled());
    EXPECT_EQ(ports.livePorts(), 0);
    openPort(line.portPath());
    EXPECT_TRUE(window->portOpen());
    EXPECT_TRUE(boxes.shown.isEmpty());
}

}  // namespace

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/pty_pair.h"
#include "window_fixture.h"

namespace {

struct EntryCase {
    const char* name;
    const char* button;  // "Button2" (write) or "Button3" (read)
    std::vector<std::pair<const char*, QString>> entries;
    QStringList boxes;
    std::size_t bytesSent;
    QString sendBoxStart;  // what the send box starts with afterwards
};

const QString kLongDigits = QString(300, QLatin1Char('1'));

class RequestEntries : public WindowFixture, public testing::WithParamInterface<EntryCase> {
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        openPort(line.portPath());
        ASSERT_TRUE(form->PortOpen());
    }
    PtyPair line;
};

TEST_P(RequestEntries, ChecksEachEntryInTurn)
{
    const EntryCase& c = GetParam();
    for (const auto& [entry, value] : c.entries)
        setEntry(entry, value);
    const char* sendBox = QByteArray(c.button) == "Button2" ? "Edit1" : "Edit3";
    control<QLineEdit>(sendBox)->setText(QStringLiteral("earlier"));
    const QString statusBefore = status();

    click(c.button);

    EXPECT_EQ(boxes.shown, c.boxes);
    if (c.bytesSent == 0) {
        EXPECT_TRUE(line.farStaysQuiet(std::chrono::milliseconds(100)));
    } else {
        EXPECT_EQ(line.readFar(c.bytesSent).size(), c.bytesSent);
    }
    EXPECT_TRUE(text(sendBox).startsWith(c.sendBoxStart)) << text(sendBox).toStdString();
    if (c.bytesSent == 0 || !c.boxes.isEmpty()) {
        EXPECT_EQ(status(), statusBefore);
    }
}

QString conversionError(const QString& text)
{
    return QStringLiteral("error: '") + text + QStringLiteral("' is not a valid integer value");
}

INSTANTIATE_TEST_SUITE_P(
    BadAndOddInput, RequestEntries,
    testing::Values(
        EntryCase{"address_empty", "Button2", {{"ComboBox8", ""}}, {"information: 设备地址不能为空"}, 0, "earlier"},
        EntryCase{"address_blanks_only", "Button2", {{"ComboBox8", "  "}}, {conversionError("  ")}, 0, "earlier"},
        EntryCase{"address_trailing_blank", "Button2", {{"ComboBox8", "7 "}}, {conversionError("7 ")}, 0, "earlier"},
        EntryCase{"address_leading_blank", "Button2", {{"ComboBox8", " 7"}}, {}, 8, "07 06 0000 0000 "},
        EntryCase{"address_letters", "Button2", {{"ComboBox8", "abc"}}, {conversionError("abc")}, 0, "earlier"},
        EntryCase{"address_overflow", "Button2", {{"ComboBox8", "2147483648"}}, {conversionError("2147483648")}, 0,
                  "earlier"},
        EntryCase{"address_very_long", "Button2", {{"ComboBox8", kLongDigits}}, {conversionError(kLongDigits)}, 0,
                  "earlier"},
        EntryCase{"address_dollar_hex", "Button2", {{"ComboBox8", "$1F"}}, {}, 8, "1F 06 "},
        EntryCase{"address_0x_hex", "Button2", {{"ComboBox8", "0x1F"}}, {}, 8, "1F 06 "},
        EntryCase{"address_negative", "Button2", {{"ComboBox8", "-1"}}, {}, 11, "FFFFFFFF 06 "},
        EntryCase{"bad_address_before_empty_register", "Button2", {{"ComboBox8", "x"}, {"ComboBox9", ""}},
                  {conversionError("x")}, 0, "earlier"},
        EntryCase{"register_empty", "Button2", {{"ComboBox9", ""}}, {"information: 寄存器不能为空"}, 0, "earlier"},
        EntryCase{"register_letters", "Button2", {{"ComboBox9", "r2"}}, {conversionError("r2")}, 0, "earlier"},
        EntryCase{"value_empty", "Button2", {{"ComboBox10", ""}}, {"information: 数值不能为空"}, 0, "earlier"},
        EntryCase{"value_plus_sign", "Button2", {{"ComboBox10", "+100"}}, {}, 8, "00 06 0000 0064 "},
        EntryCase{"start_empty", "Button3", {{"ComboBox11", ""}}, {"information: 寄存器不能为空"}, 0, "earlier"},
        EntryCase{"count_empty", "Button3", {{"ComboBox12", ""}}, {"information: 数值不能为空"}, 0, "earlier"},
        EntryCase{"count_hex_x", "Button3", {{"ComboBox12", "x5"}}, {}, 8, "00 03 0000 0005 "},
        EntryCase{"start_negative_still_sent", "Button3", {{"ComboBox11", "-2"}}, {}, 10, "00 03 FFFFFFFE "},
        // A bad timeout ends the request after its frame went out: no echo,
        // no status, the read button's send box emptied.
        EntryCase{"timeout_empty", "Button3", {{"ComboBox7", ""}}, {conversionError("")}, 8, ""},
        EntryCase{"timeout_negative", "Button3", {{"ComboBox7", "-1"}}, {conversionError("-1")}, 8, ""},
        EntryCase{"timeout_too_large_for_milliseconds", "Button2", {{"ComboBox7", "2147484"}},
                  {conversionError("2147484")}, 8, "earlier"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowFixture, RequestsAndLoopNeedAnOpenPort)
{
    click("Button2");
    click("Button3");
    control<QCheckBox>("CheckBox1")->click();
    EXPECT_EQ(boxes.shown, (QStringList{"information: 未打开串口", "information: 未打开串口",
                                        "information: 未打开串口"}));
    EXPECT_FALSE(control<QCheckBox>("CheckBox1")->isChecked());
    EXPECT_FALSE(timer("Timer2")->isEnabled());
}

TEST_F(WindowFixture, BadSpeedAcquiresNothing)
{
    PtyPair line;
    openPort(line.portPath(), QStringLiteral("fast"));
    EXPECT_EQ(boxes.shown, QStringList{"error: 'fast' is not a valid integer value"});
    EXPECT_FALSE(form->PortOpen());
    EXPECT_EQ(ports.calls(PortOp::OpenPort), 0);
    EXPECT_EQ(ports.calls(PortOp::CreateEvent), 0);
}

TEST_F(WindowFixture, EmptyPortNameFailsToOpen)
{
    openPort("");
    EXPECT_EQ(boxes.shown, QStringList{"notice: 串口打开失败!"});
    EXPECT_FALSE(form->PortOpen());
    EXPECT_TRUE(control<QAbstractButton>("BitBtn1")->isEnabled());
}

TEST_F(WindowFixture, OpenAndCloseTogglesTheOpenButton)
{
    PtyPair line;
    control<QComboBox>("ComboBox6")->setEditText(QStringLiteral("1"));
    openPort(line.portPath());
    EXPECT_TRUE(form->PortOpen());
    EXPECT_FALSE(control<QAbstractButton>("BitBtn1")->isEnabled());
    EXPECT_TRUE(line.lineSettings().c_cflag & CSTOPB);
    click("Button1");
    EXPECT_FALSE(form->PortOpen());
    EXPECT_TRUE(control<QAbstractButton>("BitBtn1")->isEnabled());
    EXPECT_EQ(ports.livePorts(), 0);
    openPort(line.portPath());
    EXPECT_TRUE(form->PortOpen());
    EXPECT_TRUE(boxes.shown.isEmpty());
}

}  // namespace

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>

#include <gtest/gtest.h>

#include "app/tform1.h"
#include "app/window_timer.h"
#include "listed_ports.h"
#include "recording_boxes.h"
#include "serial/port_system.h"

namespace {

struct ControlCase {
    const char* name;
    const char* parent;
    int left, top, width, height;  // width -1: a label that sizes itself
    const char* text;
};

QString textOf(QWidget* widget)
{
    if (auto* label = qobject_cast<QLabel*>(widget))
        return label->text();
    if (auto* combo = qobject_cast<QComboBox*>(widget))
        return combo->currentText();
    if (auto* edit = qobject_cast<QLineEdit*>(widget))
        return edit->text();
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        return button->text();
    if (auto* group = qobject_cast<QGroupBox*>(widget))
        return group->title();
    return {};
}

class WindowLayout : public testing::TestWithParam<ControlCase> {
protected:
    RecordingBoxes boxes;
    ListedPorts ports;
    TForm1 form{boxes, ports, posixPortSystem()};
};

TEST_P(WindowLayout, ControlStandsWhereItBelongs)
{
    const ControlCase& c = GetParam();
    auto* widget = form.findChild<QWidget*>(QString::fromLatin1(c.name));
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->parentWidget()->objectName(), QString::fromLatin1(c.parent));
    EXPECT_EQ(widget->pos(), QPoint(c.left, c.top));
    if (c.width >= 0) {
        EXPECT_EQ(widget->size(), QSize(c.width, c.height));
    }
    EXPECT_EQ(textOf(widget), QString::fromUtf8(c.text));
}

INSTANTIATE_TEST_SUITE_P(
    Controls, WindowLayout,
    testing::Values(
        ControlCase{"Panel1", "Form1", 0, 0, 377, 169, ""},
        ControlCase{"Label7", "Panel1", 32, 33, -1, 0, "TO:"},
        ControlCase{"Label4", "Panel1", 120, 32, -1, 0, ""},
        ControlCase{"Label3", "Panel1", 294, 32, -1, 0, "℃"},
        ControlCase{"Label5", "Panel1", 32, 89, -1, 0, "TA:"},
        ControlCase{"Label23", "Panel1", 120, 88, -1, 0, ""},
        ControlCase{"Label22", "Panel1", 294, 88, -1, 0, "℃"},
        ControlCase{"Label24", "Panel1", 24, 136, -1, 0, "发射率："},
        ControlCase{"Label25", "Panel1", 168, 136, -1, 0, "100"},
        ControlCase{"Label1", "Form1", 384, 24, -1, 0, "端口号："},
        ControlCase{"ComboBox1", "Form1", 448, 24, 105, 21, ""},
        ControlCase{"Label2", "Form1", 384, 56, -1, 0, "波特率："},
        ControlCase{"ComboBox2", "Form1", 448, 56, 105, 21, "9600"},
        ControlCase{"Label11", "Form1", 384, 88, -1, 0, "停止位："},
        ControlCase{"ComboBox6", "Form1", 448, 88, 105, 21, "2"},
        ControlCase{"BitBtn1", "Form1", 384, 128, 81, 33, "打开串口"},
        ControlCase{"Button1", "Form1", 472, 128, 81, 33, "关闭"},
        ControlCase{"Label6", "Form1", 416, 176, -1, 0, "TX:"},
        ControlCase{"Label9", "Form1", 448, 176, -1, 0, "0"},
        ControlCase{"Label8", "Form1", 416, 200, -1, 0, "RX:"},
        ControlCase{"Label10", "Form1", 448, 200, -1, 0, "0"},
        ControlCase{"Label12", "Form1", 16, 192, -1, 0, "设备地址："},
        ControlCase{"ComboBox8", "Form1", 96, 192, 97, 21, "0"},
        ControlCase{"Label13", "Form1", 224, 192, -1, 0, "接收超时/s："},
        ControlCase{"ComboBox7", "Form1", 328, 192, 57, 21, "3"},
        ControlCase{"GroupBox1", "Form1", 8, 224, 553, 105, "写寄存器（0x06）"},
        ControlCase{"Label14", "GroupBox1", 8, 32, -1, 0, "寄存器地址："},
        ControlCase{"ComboBox9", "GroupBox1", 88, 28, 97, 21, "0"},
        ControlCase{"Label15", "GroupBox1", 216, 32, -1, 0, "数值："},
        ControlCase{"ComboBox10", "GroupBox1", 253, 28, 108, 21, "0"},
        ControlCase{"Button2", "GroupBox1", 408, 24, 75, 25, "写入"},
        ControlCase{"Label16", "GroupBox1", 8, 56, -1, 0, "发送："},
        ControlCase{"Edit1", "GroupBox1", 49, 52, 461, 21, ""},
        ControlCase{"Label17", "GroupBox1", 8, 80, -1, 0, "接收："},
        ControlCase{"Edit2", "GroupBox1", 49, 77, 461, 21, ""},
        ControlCase{"GroupBox2", "Form1", 8, 344, 553, 105, "读寄存器（0x03）"},
        ControlCase{"Label18", "GroupBox2", 8, 32, -1, 0, "寄存器起始地址："},
        ControlCase{"ComboBox11", "GroupBox2", 112, 28, 97, 21, "0"},
        ControlCase{"Label19", "GroupBox2", 216, 32, -1, 0, "数量："},
        ControlCase{"ComboBox12", "GroupBox2", 253, 27, 108, 21, "0"},
        ControlCase{"Button3", "GroupBox2", 408, 24, 75, 25, "读出"},
        ControlCase{"CheckBox1", "GroupBox2", 488, 32, 57, 17, "循环"},
        ControlCase{"Label20", "GroupBox2", 8, 56, -1, 0, "发送："},
        ControlCase{"Edit3", "GroupBox2", 49, 52, 461, 21, ""},
        ControlCase{"Label21", "GroupBox2", 8, 80, -1, 0, "接收："},
        ControlCase{"Edit4", "GroupBox2", 49, 77, 461, 21, ""},
        ControlCase{"StatusBar1", "Form1", 0, 449, 568, 19, ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct ItemsCase {
    const char* name;
    QStringList items;
};

class SelectorItems : public testing::TestWithParam<ItemsCase> {
protected:
    RecordingBoxes boxes;
    ListedPorts ports;
    TForm1 form{boxes, ports, posixPortSystem()};
};

QStringList numbers(int first, int last)
{
    QStringList items;
    for (int i = first; i <= last; ++i)
        items << QString::number(i);
    return items;
}

TEST_P(SelectorItems, ListsItsItemsInOrderAndIsEditable)
{
    auto* combo = form.findChild<QComboBox*>(QString::fromLatin1(GetParam().name));
    ASSERT_NE(combo, nullptr);
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    EXPECT_EQ(items, GetParam().items);
    EXPECT_TRUE(combo->isEditable());
}

INSTANTIATE_TEST_SUITE_P(
    Selectors, SelectorItems,
    testing::Values(ItemsCase{"ComboBox2", {"9600", "19200"}}, ItemsCase{"ComboBox6", {"2", "1"}},
                    ItemsCase{"ComboBox8", numbers(0, 20)},
                    ItemsCase{"ComboBox7", {"1", "2", "3", "4", "5", "10", "20", "50", "100"}},
                    ItemsCase{"ComboBox9", numbers(0, 2)}, ItemsCase{"ComboBox10", numbers(0, 9)},
                    ItemsCase{"ComboBox11", numbers(0, 4)}, ItemsCase{"ComboBox12", numbers(0, 5)}),
    [](const auto& info) { return std::string(info.param.name); });

struct FontCase {
    const char* name;
    const char* family;
    int pixels;
    bool bold;
};

class ControlFont : public testing::TestWithParam<FontCase> {
protected:
    RecordingBoxes boxes;
    ListedPorts ports;
    TForm1 form{boxes, ports, posixPortSystem()};
};

TEST_P(ControlFont, UsesItsFace)
{
    auto* widget = form.findChild<QWidget*>(QString::fromLatin1(GetParam().name));
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->font().family(), QString::fromUtf8(GetParam().family));
    EXPECT_EQ(widget->font().pixelSize(), GetParam().pixels);
    EXPECT_EQ(widget->font().bold(), GetParam().bold);
}

INSTANTIATE_TEST_SUITE_P(
    Fonts, ControlFont,
    testing::Values(FontCase{"Label1", "宋体", 16, true}, FontCase{"Label11", "宋体", 16, true},
                    FontCase{"Label9", "MS Sans Serif", 16, true}, FontCase{"Label10", "MS Sans Serif", 16, true},
                    FontCase{"Label7", "宋体", 37, true}, FontCase{"Label4", "宋体", 37, true},
                    FontCase{"Label24", "宋体", 27, false}, FontCase{"Label25", "宋体", 27, true},
                    FontCase{"Label12", "宋体", 16, false}, FontCase{"Label13", "宋体", 16, false},
                    FontCase{"Edit1", "MS Sans Serif", 11, false}, FontCase{"Button3", "MS Sans Serif", 11, false}),
    [](const auto& info) { return std::string(info.param.name); });

class Window : public testing::Test {
protected:
    RecordingBoxes boxes;
    ListedPorts ports;
    TForm1 form{boxes, ports, posixPortSystem()};
};

TEST_F(Window, IsAFixedUntitledWindowThatCanBeMinimisedButNotMaximised)
{
    EXPECT_EQ(form.size(), QSize(568, 468));
    EXPECT_EQ(form.minimumSize(), form.maximumSize());
    EXPECT_TRUE(form.windowTitle().isEmpty());
    EXPECT_TRUE(form.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(form.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(form.pos(), QPoint(321, 151));
}

TEST_F(Window, StartsClosedAndIdle)
{
    EXPECT_FALSE(form.PortOpen());
    EXPECT_TRUE(form.findChild<QPushButton*>("BitBtn1")->isEnabled());
    EXPECT_FALSE(form.findChild<QCheckBox*>("CheckBox1")->isChecked());
    auto* timer1 = form.findChild<WindowTimer*>("Timer1");
    auto* timer2 = form.findChild<WindowTimer*>("Timer2");
    ASSERT_NE(timer1, nullptr);
    ASSERT_NE(timer2, nullptr);
    EXPECT_FALSE(timer1->isEnabled());
    EXPECT_EQ(timer1->interval(), 0);
    EXPECT_FALSE(timer2->isEnabled());
    EXPECT_EQ(timer2->interval(), 1000);
    EXPECT_TRUE(form.findChild<QLabel*>("StatusText")->text().isEmpty());
}

TEST_F(Window, PanelIsSkyBlueWithYellowText)
{
    auto* panel = form.findChild<QFrame*>("Panel1");
    EXPECT_EQ(panel->palette().color(QPalette::Window), QColor(166, 202, 240));
    EXPECT_EQ(form.findChild<QLabel*>("Label25")->palette().color(QPalette::WindowText), QColor(255, 255, 0));
}

TEST_F(Window, TabOrderFollowsTheDesign)
{
    const QStringList expected = {"ComboBox1", "ComboBox2",  "BitBtn1",    "Button1", "ComboBox6", "Edit1",
                                  "Edit2",     "ComboBox9",  "ComboBox10", "Button2", "ComboBox7", "ComboBox8",
                                  "Edit3",     "Edit4",      "ComboBox11", "ComboBox12", "Button3", "CheckBox1"};
    QStringList order;
    QWidget* widget = form.findChild<QWidget*>("ComboBox1");
    for (int i = 0; i < expected.size(); ++i) {
        order << widget->objectName();
        do
            widget = widget->nextInFocusChain();
        while (!(widget->focusPolicy() & Qt::TabFocus) || widget->objectName().isEmpty());
    }
    EXPECT_EQ(order, expected);
}

TEST_F(Window, EntriesAreNamedAfterTheirLabels)
{
    auto* address = form.findChild<QLabel*>("Label12");
    EXPECT_EQ(address->buddy(), form.findChild<QWidget*>("ComboBox8"));
    EXPECT_EQ(form.findChild<QLabel*>("Label21")->buddy(), form.findChild<QWidget*>("Edit4"));
}

struct PortListCase {
    const char* name;
    std::vector<std::string> ports;
    int failAfter;
    QStringList items;
    QString portText;
    QStringList boxes;
};

class StartUp : public testing::TestWithParam<PortListCase> {};

TEST_P(StartUp, FillsThePortList)
{
    const PortListCase& c = GetParam();
    RecordingBoxes boxes;
    ListedPorts ports(c.ports, c.failAfter);
    TForm1 form(boxes, ports, posixPortSystem());
    auto* combo = form.findChild<QComboBox*>("ComboBox1");
    combo->setEditText(QStringLiteral("typed before start-up"));
    form.FormCreate();
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    EXPECT_EQ(items, c.items);
    EXPECT_EQ(combo->currentText(), c.portText);
    EXPECT_EQ(form.findChild<QComboBox*>("ComboBox2")->currentText(), QStringLiteral("9600"));
    EXPECT_EQ(boxes.shown, c.boxes);
}

INSTANTIATE_TEST_SUITE_P(
    PortLists, StartUp,
    testing::Values(PortListCase{"no_ports", {}, -1, {}, "", {}},
                    PortListCase{"two_ports_in_listed_order",
                                 {"/dev/ttyUSB1", "/dev/ttyS0"},
                                 -1,
                                 {"/dev/ttyUSB1", "/dev/ttyS0"},
                                 "/dev/ttyUSB1",
                                 {}},
                    PortListCase{"listing_fails_after_one",
                                 {"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS2"},
                                 1,
                                 {"/dev/ttyS0"},
                                 "",
                                 {"error: Invalid data type for '/dev/ttyS1'"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

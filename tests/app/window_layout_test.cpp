/*
 * Checks a freshly built MainWindow against tables of what its controls should be: place, size,
 * text, items and font. Each parameterised fixture builds its own window, finds one control by
 * object name and compares it with one table row. The window is neither shown nor asked to list
 * ports there, so the values are those its constructor leaves. Plain tests cover the window as a
 * whole, its idle state and its tab order, and a last table covers how listPorts() fills the port
 * selector.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>

#include <gtest/gtest.h>

#include "app/main_window.h"
#include "app/window_timer.h"
#include "listed_ports.h"
#include "recording_boxes.h"
#include "serial/port_system.h"

namespace {

// One row of the layout table. The position is relative to the parent: writeButton at 408,24
// inside writeGroup at 8,224 lands at 416,248 in the window.
struct ControlCase {
    const char* name;
    const char* parent;
    int left, top, width, height;  // width -1: a label that sizes itself
    const char* text;
};

// Finds the visible text by trying one widget type after another, since QWidget has no common text
// property. Check boxes are covered by the QAbstractButton branch.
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
    // Reached by the panel and the status bar. A null QString compares equal to an empty one, so
    // it matches the "" in their rows.
    return {};
}

// The boxes and ports are declared before the window because its constructor takes them; members
// are destroyed in reverse order, so the window also goes first.
class WindowLayout : public testing::TestWithParam<ControlCase> {
protected:
    RecordingBoxes boxes;
    ListedPorts ports;
    MainWindow window{boxes, ports, posixPortSystem()};
};

TEST_P(WindowLayout, ControlStandsWhereItBelongs)
{
    const ControlCase& c = GetParam();
    auto* widget = window.findChild<QWidget*>(QString::fromLatin1(c.name));
    ASSERT_NE(widget, nullptr);
    // Compares the direct parent, so a control put in the wrong group fails here even if it would
    // look right on screen.
    EXPECT_EQ(widget->parentWidget()->objectName(), QString::fromLatin1(c.parent));
    EXPECT_EQ(widget->pos(), QPoint(c.left, c.top));
    // A self-sizing label's width depends on the fonts installed, so such a row leaves the size
    // out and its height of 0 is not used.
    if (c.width >= 0) {
        EXPECT_EQ(widget->size(), QSize(c.width, c.height));
    }
    // Captions in the table are UTF-8 with Chinese characters, which fromLatin1 would garble; it
    // is enough for the plain ASCII object names above.
    EXPECT_EQ(textOf(widget), QString::fromUtf8(c.text));
}

// The control's name becomes the test's name through the lambda at the end, so names here must be
// unique and use only letters, digits and underscores. portSelector is expected to be empty
// because listPorts() has not run.
INSTANTIATE_TEST_SUITE_P(
    Controls, WindowLayout,
    testing::Values(
        ControlCase{"readoutPanel", "mainWindow", 0, 0, 377, 169, ""},
        ControlCase{"objectTemperatureCaption", "readoutPanel", 32, 33, -1, 0, "TO:"},
        ControlCase{"objectTemperature", "readoutPanel", 120, 32, -1, 0, ""},
        ControlCase{"objectTemperatureUnit", "readoutPanel", 294, 32, -1, 0, "℃"},
        ControlCase{"ambientTemperatureCaption", "readoutPanel", 32, 89, -1, 0, "TA:"},
        ControlCase{"ambientTemperature", "readoutPanel", 120, 88, -1, 0, ""},
        ControlCase{"ambientTemperatureUnit", "readoutPanel", 294, 88, -1, 0, "℃"},
        ControlCase{"emissivityCaption", "readoutPanel", 24, 136, -1, 0, "发射率："},
        ControlCase{"emissivity", "readoutPanel", 168, 136, -1, 0, "100"},
        ControlCase{"portLabel", "mainWindow", 384, 24, -1, 0, "端口号："},
        ControlCase{"portSelector", "mainWindow", 448, 24, 105, 21, ""},
        ControlCase{"speedLabel", "mainWindow", 384, 56, -1, 0, "波特率："},
        ControlCase{"speedSelector", "mainWindow", 448, 56, 105, 21, "9600"},
        ControlCase{"stopBitsLabel", "mainWindow", 384, 88, -1, 0, "停止位："},
        ControlCase{"stopBitsSelector", "mainWindow", 448, 88, 105, 21, "2"},
        ControlCase{"openButton", "mainWindow", 384, 128, 81, 33, "打开串口"},
        ControlCase{"closeButton", "mainWindow", 472, 128, 81, 33, "关闭"},
        ControlCase{"txCaption", "mainWindow", 416, 176, -1, 0, "TX:"},
        ControlCase{"txLength", "mainWindow", 448, 176, -1, 0, "0"},
        ControlCase{"rxCaption", "mainWindow", 416, 200, -1, 0, "RX:"},
        ControlCase{"rxCount", "mainWindow", 448, 200, -1, 0, "0"},
        ControlCase{"addressLabel", "mainWindow", 16, 192, -1, 0, "设备地址："},
        ControlCase{"addressEntry", "mainWindow", 96, 192, 97, 21, "0"},
        ControlCase{"timeoutLabel", "mainWindow", 224, 192, -1, 0, "接收超时/s："},
        ControlCase{"timeoutEntry", "mainWindow", 328, 192, 57, 21, "3"},
        ControlCase{"writeGroup", "mainWindow", 8, 224, 553, 105, "写寄存器（0x06）"},
        ControlCase{"writeRegisterLabel", "writeGroup", 8, 32, -1, 0, "寄存器地址："},
        ControlCase{"writeRegisterEntry", "writeGroup", 88, 28, 97, 21, "0"},
        ControlCase{"writeValueLabel", "writeGroup", 216, 32, -1, 0, "数值："},
        ControlCase{"writeValueEntry", "writeGroup", 253, 28, 108, 21, "0"},
        ControlCase{"writeButton", "writeGroup", 408, 24, 75, 25, "写入"},
        ControlCase{"writeSentLabel", "writeGroup", 8, 56, -1, 0, "发送："},
        ControlCase{"writeSentBox", "writeGroup", 49, 52, 461, 21, ""},
        ControlCase{"writeReceivedLabel", "writeGroup", 8, 80, -1, 0, "接收："},
        ControlCase{"writeReceivedBox", "writeGroup", 49, 77, 461, 21, ""},
        ControlCase{"readGroup", "mainWindow", 8, 344, 553, 105, "读寄存器（0x03）"},
        ControlCase{"readStartLabel", "readGroup", 8, 32, -1, 0, "寄存器起始地址："},
        ControlCase{"readStartEntry", "readGroup", 112, 28, 97, 21, "0"},
        ControlCase{"readCountLabel", "readGroup", 216, 32, -1, 0, "数量："},
        ControlCase{"readCountEntry", "readGroup", 253, 27, 108, 21, "0"},
        ControlCase{"readButton", "readGroup", 408, 24, 75, 25, "读出"},
        ControlCase{"loopCheck", "readGroup", 488, 32, 57, 17, "循环"},
        ControlCase{"readSentLabel", "readGroup", 8, 56, -1, 0, "发送："},
        ControlCase{"readSentBox", "readGroup", 49, 52, 461, 21, ""},
        ControlCase{"readReceivedLabel", "readGroup", 8, 80, -1, 0, "接收："},
        ControlCase{"readReceivedBox", "readGroup", 49, 77, 461, 21, ""},
        ControlCase{"statusBar", "mainWindow", 0, 449, 568, 19, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The full list a selector offers, in the order the user sees it.
struct ItemsCase {
    const char* name;
    QStringList items;
};

class SelectorItems : public testing::TestWithParam<ItemsCase> {
protected:
    RecordingBoxes boxes;
    ListedPorts ports;
    MainWindow window{boxes, ports, posixPortSystem()};
};

// Both ends are included: numbers(0, 2) gives "0", "1", "2". A first above last gives an empty
// list.
QStringList numbers(int first, int last)
{
    QStringList items;
    for (int i = first; i <= last; ++i)
        items << QString::number(i);
    return items;
}

TEST_P(SelectorItems, ListsItsItemsInOrderAndIsEditable)
{
    auto* combo = window.findChild<QComboBox*>(QString::fromLatin1(GetParam().name));
    ASSERT_NE(combo, nullptr);
    QStringList items;
    // Collects the items before comparing, so a failure prints both whole lists and a wrong order
    // counts as a difference.
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    EXPECT_EQ(items, GetParam().items);
    // An editable selector also takes values outside its list, such as a register address above
    // the ones offered.
    EXPECT_TRUE(combo->isEditable());
}

// The first item need not be the one shown at the start: timeoutEntry lists "1" first, while the
// layout table expects it to show "3".
INSTANTIATE_TEST_SUITE_P(
    Selectors, SelectorItems,
    testing::Values(ItemsCase{"speedSelector", {"9600", "19200"}}, ItemsCase{"stopBitsSelector", {"2", "1"}},
                    ItemsCase{"addressEntry", numbers(0, 20)},
                    ItemsCase{"timeoutEntry", {"1", "2", "3", "4", "5", "10", "20", "50", "100"}},
                    ItemsCase{"writeRegisterEntry", numbers(0, 2)}, ItemsCase{"writeValueEntry", numbers(0, 9)},
                    ItemsCase{"readStartEntry", numbers(0, 4)}, ItemsCase{"readCountEntry", numbers(0, 5)}),
    [](const auto& info) { return std::string(info.param.name); });

// The expected face of one control, with its size in pixels rather than points.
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
    MainWindow window{boxes, ports, posixPortSystem()};
};

TEST_P(ControlFont, UsesItsFace)
{
    auto* widget = window.findChild<QWidget*>(QString::fromLatin1(GetParam().name));
    ASSERT_NE(widget, nullptr);
    // QFont::family() returns the family asked for, not the one the system substitutes, so this
    // holds on machines without these fonts.
    EXPECT_EQ(widget->font().family(), QString::fromUtf8(GetParam().family));
    // pixelSize() is -1 for a font sized in points, so this also requires the size to have been
    // set in pixels.
    EXPECT_EQ(widget->font().pixelSize(), GetParam().pixels);
    EXPECT_EQ(widget->font().bold(), GetParam().bold);
}

// A sample from the different parts of the window. Caption and value can differ: emissivityCaption
// is plain where emissivity is bold, at the same 27 pixels.
INSTANTIATE_TEST_SUITE_P(
    Fonts, ControlFont,
    testing::Values(FontCase{"portLabel", "宋体", 16, true}, FontCase{"stopBitsLabel", "宋体", 16, true},
                    FontCase{"txLength", "MS Sans Serif", 16, true}, FontCase{"rxCount", "MS Sans Serif", 16, true},
                    FontCase{"objectTemperatureCaption", "宋体", 37, true}, FontCase{"objectTemperature", "宋体", 37, true},
                    FontCase{"emissivityCaption", "宋体", 27, false}, FontCase{"emissivity", "宋体", 27, true},
                    FontCase{"addressLabel", "宋体", 16, false}, FontCase{"timeoutLabel", "宋体", 16, false},
                    FontCase{"writeSentBox", "MS Sans Serif", 11, false}, FontCase{"readButton", "MS Sans Serif", 11, false}),
    [](const auto& info) { return std::string(info.param.name); });

// For checks that need no table row; each test still gets a new window that has not been shown.
class Window : public testing::Test {
protected:
    RecordingBoxes boxes;
    ListedPorts ports;
    MainWindow window{boxes, ports, posixPortSystem()};
};

TEST_F(Window, IsAFixedUntitledWindowThatCanBeMinimisedButNotMaximised)
{
    EXPECT_EQ(window.size(), QSize(568, 468));
    // Equal minimum and maximum sizes are what keep the user from resizing the window.
    EXPECT_EQ(window.minimumSize(), window.maximumSize());
    EXPECT_TRUE(window.windowTitle().isEmpty());
    EXPECT_TRUE(window.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(window.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(window.pos(), QPoint(321, 151));
}

// The two timers must exist before their state is read, hence the ASSERTs on the pointers in the
// middle.
TEST_F(Window, StartsClosedAndIdle)
{
    EXPECT_FALSE(window.portOpen());
    EXPECT_TRUE(window.findChild<QPushButton*>("openButton")->isEnabled());
    EXPECT_FALSE(window.findChild<QCheckBox*>("loopCheck")->isChecked());
    auto* timer1 = window.findChild<WindowTimer*>("receiveTimeout");
    auto* timer2 = window.findChild<WindowTimer*>("loopTimer");
    ASSERT_NE(timer1, nullptr);
    ASSERT_NE(timer2, nullptr);
    EXPECT_FALSE(timer1->isEnabled());
    // The interval is still 0 although timeoutEntry already shows "3": the entry's text has not
    // been applied to the timer at this point.
    EXPECT_EQ(timer1->interval(), 0);
    EXPECT_FALSE(timer2->isEnabled());
    EXPECT_EQ(timer2->interval(), 1000);
    EXPECT_TRUE(window.findChild<QLabel*>("statusText")->text().isEmpty());
}

TEST_F(Window, PanelIsSkyBlueWithYellowText)
{
    auto* panel = window.findChild<QFrame*>("readoutPanel");
    // Reads the colours from the palette roles rather than from rendered pixels, so no window has
    // to be painted.
    EXPECT_EQ(panel->palette().color(QPalette::Window), QColor(166, 202, 240));
    EXPECT_EQ(window.findChild<QLabel*>("emissivity")->palette().color(QPalette::WindowText), QColor(255, 255, 0));
}

TEST_F(Window, TabOrderFollowsTheDesign)
{
    // The order does not follow the layout: stopBitsSelector comes after closeButton although it
    // stands above it, and writeSentBox comes before writeRegisterEntry.
    const QStringList expected = {"portSelector", "speedSelector",  "openButton",    "closeButton", "stopBitsSelector", "writeSentBox",
                                  "writeReceivedBox",     "writeRegisterEntry",  "writeValueEntry", "writeButton", "timeoutEntry", "addressEntry",
                                  "readSentBox",     "readReceivedBox",      "readStartEntry", "readCountEntry", "readButton", "loopCheck"};
    QStringList order;
    QWidget* widget = window.findChild<QWidget*>("portSelector");
    // Notes the current widget, then moves to the next one that counts. One misplaced control
    // shifts the names after it, so the printed lists show where the order first differs.
    for (int i = 0; i < expected.size(); ++i) {
        order << widget->objectName();
        // The focus chain links widgets that Tab passes over as well, such as labels, and nameless
        // inner ones. Both kinds are skipped. A click-only focus policy lacks the Tab bit and is
        // skipped too.
        do
            widget = widget->nextInFocusChain();
        while (!(widget->focusPolicy() & Qt::TabFocus) || widget->objectName().isEmpty());
    }
    EXPECT_EQ(order, expected);
}

// Qt's accessibility support takes an entry's name from the label that has it as buddy, so a lost
// buddy leaves the entry unnamed for screen readers.
TEST_F(Window, EntriesAreNamedAfterTheirLabels)
{
    auto* address = window.findChild<QLabel*>("addressLabel");
    EXPECT_EQ(address->buddy(), window.findChild<QWidget*>("addressEntry"));
    EXPECT_EQ(window.findChild<QLabel*>("readReceivedLabel")->buddy(), window.findChild<QWidget*>("readReceivedBox"));
}

// What the catalogue offers and what the window must make of it. With failAfter at -1 the listing
// does not fail; otherwise it fails after that many ports. The last field holds the texts of the
// boxes expected to be shown.
struct PortListCase {
    const char* name;
    std::vector<std::string> ports;
    int failAfter;
    QStringList items;
    QString portText;
    QStringList boxes;
};

// Has no members, because the catalogue depends on the parameter and so the window is built in the
// test body.
class StartUp : public testing::TestWithParam<PortListCase> {};

TEST_P(StartUp, FillsThePortList)
{
    const PortListCase& c = GetParam();
    RecordingBoxes boxes;
    ListedPorts ports(c.ports, c.failAfter);
    MainWindow window(boxes, ports, posixPortSystem());
    auto* combo = window.findChild<QComboBox*>("portSelector");
    // Leaves a text that listPorts() must replace. Without it, the cases that expect an empty
    // entry would pass even if the entry were never touched.
    combo->setEditText(QStringLiteral("typed before start-up"));
    window.listPorts();
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    EXPECT_EQ(items, c.items);
    EXPECT_EQ(combo->currentText(), c.portText);
    // Listing ports must leave the other selectors alone.
    EXPECT_EQ(window.findChild<QComboBox*>("speedSelector")->currentText(), QStringLiteral("9600"));
    EXPECT_EQ(boxes.shown, c.boxes);
}

// In the failing case ttyS0 is listed, ttyS1 raises the error and ttyS2 is not reached. The one
// port found stays in the list, but the entry is left empty instead of selecting it.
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

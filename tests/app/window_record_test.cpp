// The window's trend and record: reached from the readout panel's menu and
// the shortcuts, fed by every answer the window handles.

#include <QAction>
#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QFrame>
#include <QLineSeries>
#include <QMenu>
#include <QRegularExpression>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#include "modbus/crc16.h"
#include "sim/sim_process.h"
#include "tests/support/misbehaving_answers.h"
#include "tests/support/pty_pair.h"
#include "tests/support/scratch_folder.h"
#include "window_fixture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Seven columns, counted from 0 below: TO, TA and emissivity are fields 2 to 4, the verdict is 5
// and the turnaround 6.
const QString kHeader = QStringLiteral("time,address,to_c,ta_c,emissivity,verdict,turnaround_ms");

// A file that does not exist reads as no lines, which lets recordHolds() poll before the record
// has been created.
QStringList linesOf(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    QStringList lines = QString::fromStdString(text.str()).split(QLatin1Char('\n'));
    // Text ending in a newline splits into one empty string too many: "a\nb\n" gives "a", "b" and
    // "". An empty file gives a single "" and so ends up with no lines.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// The fields of a record line after its time: address, TO, TA, emissivity,
// verdict; the turnaround only as present or not.
QString fieldsAfterTime(const QString& line)
{
    // Empty fields are kept by split(), so a timed-out read with no values still counts seven.
    QStringList fields = line.split(QLatin1Char(','));
    if (fields.size() != 7)
        return QStringLiteral("not a record line: ") + line;
    // The time taken differs from run to run, so only its presence can be compared.
    fields.last() = fields.last().isEmpty() ? QStringLiteral("no turnaround") : QStringLiteral("turnaround");
    fields.removeFirst();
    return fields.join(QLatin1Char(','));
}

Bytes withCrc(Bytes frame)
{
    return sealedFrame(std::move(frame));
}

// A Modbus answer from address 1, function 3, with 0x0A = 10 data bytes, that is five registers.
// The last three carry the values: 0x005F is 95 for the emissivity, 0x09E6 is 2534 for a TO of
// 25.34, and 0xFF9C is -100 as a signed number for a TA of -1.00.
const Bytes kReadAnswer = withCrc({0x01, 0x03, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x5F, 0x09, 0xE6, 0xFF, 0x9C});

// The trend is a window of its own, so it is looked up among the application's top-level widgets.
// Null until one has been created.
QWidget* trendWindow()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QLatin1String("trendWindow"))
            return widget;
    }
    return nullptr;
}

// Null when there is no trend window or no series of that name. The cast is unchecked, so the name
// must belong to a line series. Tests that use the result directly call showTrend() first.
QLineSeries* trendLine(const char* name)
{
    QWidget* trend = trendWindow();
    if (!trend)
        return nullptr;
    for (QAbstractSeries* series : trend->findChild<QChartView*>(QStringLiteral("chartView"))->chart()->series()) {
        if (series->objectName() == QLatin1String(name))
            return static_cast<QLineSeries*>(series);
    }
    return nullptr;
}

// Adds a scratch folder for the record file to the shown window. No port is open and no record is
// running after this SetUp.
class RecordingWindow : public WindowFixture {
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        ASSERT_TRUE(folder.made());
    }

    // control() also serves actions and menus, because findChild() searches QObjects of whatever
    // type it is given.
    QAction* action(const char* name) const { return control<QAction>(name); }
    QFrame* panel() const { return control<QFrame>("readoutPanel"); }
    // Waits until the record holds `count` lines, header included.
    bool recordHolds(int count, int ms = 5000) const
    {
        // Accepts more lines than asked for, since a running loop may add some between two polls.
        // Waiting processes events, which the window needs in order to handle answers.
        return waitFor([&] { return linesOf(path).size() >= count; }, ms);
    }

    ScratchFolder folder;
    // Built from folder, so it has to be declared after it.
    const std::string path = folder.file("record.csv");
};

// ---- Every kind of answer, against a device played by the test ------------

// The verdict and values of a record line, as the table has them.
JudgedRead judgedRead(const QString& line)
{
    const QStringList fields = line.split(QLatin1Char(','));
    if (fields.size() != 7)
        return {"not a record line: " + line.toStdString(), "", "", ""};
    return {fields[5].toStdString(), fields[2].toStdString(), fields[3].toStdString(), fields[4].toStdString()};
}

// Opens one end of a pseudo-terminal pair in the window and leaves the other for a ScriptedDevice
// made by the test. The record is started last, with the port open and address 1, five registers
// and a 1 s timeout already entered.
class ScriptedRecordingWindow : public RecordingWindow {
protected:
    void SetUp() override
    {
        RecordingWindow::SetUp();
        openPort(line.portPath());
        ASSERT_TRUE(window->portOpen());
        setEntry("addressEntry", QStringLiteral("1"));
        setEntry("readCountEntry", QStringLiteral("5"));
        setEntry("timeoutEntry", QStringLiteral("1"));
        ASSERT_TRUE(window->startRecord(QString::fromStdString(path)));
    }

    PtyPair line;
};

// The base is already a test fixture, so the parameter comes in through WithParamInterface instead
// of TestWithParam, which would bring a second testing::Test.
class WindowAgainstAMisbehavingDevice : public ScriptedRecordingWindow,
                                        public testing::WithParamInterface<MisbehaviourCase> {};

// Read after read, as thermo-rtu-cli's watch does them: each read's line says
// what watch says of it, and the trend draws the good ones' values alone.
TEST_P(WindowAgainstAMisbehavingDevice, RecordsEachReadOnceAndPlotsOnlyGoodValues)
{
    const MisbehaviourCase& c = GetParam();
    // Has to be there before the first click, so that the first request finds its answer.
    ScriptedDevice device(line, c.answers);
    window->showTrend();
    for (std::size_t read = 0; read < c.judged.size(); ++read) {
        QElapsedTimer sinceRead;
        sinceRead.start();
        click("readButton");
        ASSERT_TRUE(recordHolds(int(read) + 2, 5000)) << "read " << read + 1;
        // Gives each read at least 300 ms: one recorded after 120 ms waits another 180, one that
        // ran into the 1 s timeout waits no longer. Events go on during the pause, so a second
        // line for the same read has time to appear and upset the count below.
        QTest::qWait(std::max(0, 300 - int(sinceRead.elapsed())));
    }
    const QStringList lines = linesOf(path);
    ASSERT_EQ(lines.size(), int(c.judged.size()) + 1) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(lines[0], kHeader);
    QList<double> goodTemperatures;
    for (std::size_t read = 0; read < c.judged.size(); ++read) {
        const JudgedRead judged = judgedRead(lines[int(read) + 1]);
        EXPECT_EQ(describe(judged), describe(c.judged[read])) << "read " << read + 1;
        // std::stod throws on text that is not a number, such as the empty value fields of a
        // timeout, so only good reads are converted.
        if (judged.verdict == "ok")
            goodTemperatures << std::stod(judged.objectTemperature);
    }
    QList<double> plotted;
    for (const QPointF& point : trendLine("objectTemperatureSeries")->points())
        plotted << point.y();
    // Compares values, order and number at once: a point drawn for a bad answer, or one drawn
    // twice, makes the lists differ.
    EXPECT_EQ(plotted, goodTemperatures);
    // Bad answers belong in the record and must not open a box.
    EXPECT_TRUE(boxes.shown.isEmpty()) << boxes.shown.join(QLatin1Char('\n')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Answers, WindowAgainstAMisbehavingDevice, testing::ValuesIn(misbehaviourCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The receive timeout keeps its countdown across a request that comes before
// it ran out, and then runs out during that request; the request's record
// line waits for its own answer all the same.
TEST_F(ScriptedRecordingWindow, TimeoutLeftRunningByTheLastRequestDoesNotEndTheNext)
{
    using namespace std::chrono_literals;
    // The first request gets no answer, the second gets one after 300 ms. With the clicks at 0 and
    // 800 ms, the 1 s countdown of the first ends at about 1000 ms, some 100 ms before the second
    // answer at about 1100 ms.
    ScriptedDevice device(line, {{}, {{300ms, kReadAnswer}}});
    click("readButton");
    QTest::qWait(800);
    click("readButton");
    ASSERT_TRUE(recordHolds(3));
    // Leaves time for a surplus line, which the exact count below would catch.
    QTest::qWait(300);
    const QStringList lines = linesOf(path);
    ASSERT_EQ(lines.size(), 3) << lines.join(QLatin1Char('\n')).toStdString();
    // The first request is closed as a timeout with its values and turnaround empty, and the
    // second keeps its own full answer.
    EXPECT_EQ(fieldsAfterTime(lines[1]), QStringLiteral("1,,,,timeout: no reply,no turnaround"));
    EXPECT_EQ(fieldsAfterTime(lines[2]), QStringLiteral("1,25.34,-1.00,95,ok,turnaround"));
}

// ---- Against the simulated sensor, whose values drift ------------------------

class RecordingWithSensor : public RecordingWindow {
protected:
    // The sensor process is started with the fixture's members, so here it only has to be
    // confirmed as running before its port is opened.
    void SetUp() override
    {
        RecordingWindow::SetUp();
        ASSERT_TRUE(sensor.isRunning()) << sensor.error();
        openPort(sensor.portPath());
        ASSERT_TRUE(window->portOpen());
        setEntry("addressEntry", QStringLiteral("1"));
        setEntry("readCountEntry", QStringLiteral("5"));
    }

    // The values on the panel, as a record line has them after its address.
    QString shownValues() const
    {
        return text("objectTemperature") + QLatin1Char(',') + text("ambientTemperature") + QLatin1Char(',') +
               text("emissivity");
    }
    // Takes fields 2 to 4, both included: "t,1,30.00,21.50,95,ok,12" gives "30.00,21.50,95".
    static QString recordedValues(const QString& line) { return line.section(QLatin1Char(','), 2, 4); }

    // The click toggles the box, so this is for a loop that is not running; a second click stops
    // it again.
    void startLoop()
    {
        control<QCheckBox>("loopCheck")->click();
        ASSERT_TRUE(timer("loopTimer")->isEnabled());
    }
    // Answers whose values the window showed, as the trend counts them.
    int answersShown() const { return int(trendLine("objectTemperatureSeries")->count()); }
    // Waits for the trend to draw an answer that came after this call.
    bool anotherAnswerShown() const
    {
        // The count is taken before waiting, so answers already drawn do not satisfy it. The 3 s
        // limit leaves room for several rounds of the loop timer, which starts with an interval of
        // 1000 ms.
        const int before = answersShown();
        return waitFor([&] { return answersShown() > before; }, 3000);
    }

    // Starting values only. As they drift, the tests compare the record with the panel or the
    // trend and not with these numbers.
    SimProcess sensor{{"--to", "30.00", "--ta", "21.50", "--emissivity", "95"}};
};

TEST_F(RecordingWithSensor, RecordLinesHoldTheValuesShownAppendedAfterTheOldOnes)
{
    {
        // The inner scope closes the stream, so the old lines are in the file before the record
        // opens it.
        std::ofstream old(path);
        old << kHeader.toStdString() << "\nold line\n";
    }
    ASSERT_TRUE(window->startRecord(QString::fromStdString(path)));
    QStringList shown;
    for (int read = 0; read < 3; ++read) {
        click("readButton");
        // Two old lines plus one for each read: 3 after the first, 5 after the last.
        ASSERT_TRUE(recordHolds(3 + read));
        // No loop is running, so the panel still shows the answer just recorded.
        shown << shownValues();
    }
    const QStringList lines = linesOf(path);
    ASSERT_EQ(lines.size(), 5);
    // The old content stays on top and the header is not written a second time.
    EXPECT_EQ(lines.mid(0, 2), (QStringList{kHeader, QStringLiteral("old line")}));
    for (int read = 0; read < 3; ++read) {
        EXPECT_EQ(recordedValues(lines[2 + read]), shown[read]);
        EXPECT_EQ(lines[2 + read].section(QLatin1Char(','), 5, 5), QStringLiteral("ok"));
    }
    EXPECT_TRUE(boxes.shown.isEmpty());
}

TEST_F(RecordingWithSensor, TrendShowsEveryAnswerOfTheLoopAsTheRecordHasIt)
{
    window->showTrend();
    ASSERT_NE(trendWindow(), nullptr);
    EXPECT_TRUE(trendWindow()->isVisible());
    ASSERT_TRUE(window->startRecord(QString::fromStdString(path)));
    startLoop();
    // The header and three answers, enough to compare more than a single point.
    ASSERT_TRUE(recordHolds(4));
    control<QCheckBox>("loopCheck")->click();
    // Once the loop's last request is answered, the last line is the last
    // answer shown.
    ASSERT_TRUE(waitFor([&] {
        return status() == QStringLiteral("CRC校验正确") &&
               trendLine("objectTemperatureSeries")->count() == linesOf(path).size() - 1;
    }));
    const QStringList lines = linesOf(path).mid(1);
    const QList<QPointF> objectPoints = trendLine("objectTemperatureSeries")->points();
    const QList<QPointF> ambientPoints = trendLine("ambientTemperatureSeries")->points();
    const QList<QPointF> emissivityPoints = trendLine("emissivitySeries")->points();
    // Sizes are asserted first because the loop below indexes the three point lists by record
    // line.
    ASSERT_EQ(ambientPoints.size(), lines.size());
    ASSERT_EQ(emissivityPoints.size(), lines.size());
    for (int i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i].toStdString());
        const QStringList fields = lines[i].split(QLatin1Char(','));
        EXPECT_DOUBLE_EQ(objectPoints[i].y(), fields[2].toDouble());
        EXPECT_DOUBLE_EQ(ambientPoints[i].y(), fields[3].toDouble());
        EXPECT_DOUBLE_EQ(emissivityPoints[i].y(), fields[4].toDouble());
    }
    EXPECT_EQ(recordedValues(linesOf(path).last()), shownValues());
}

TEST_F(RecordingWithSensor, TrendOpenedLaterShowsTheAnswersBefore)
{
    click("readButton");
    ASSERT_TRUE(waitFor([&] { return status() == QStringLiteral("CRC校验正确"); }));
    // Opened only after the answer was handled, so the point must come from values the window kept
    // while no trend was there.
    window->showTrend();
    QLineSeries* objectTemperature = trendLine("objectTemperatureSeries");
    ASSERT_NE(objectTemperature, nullptr);
    ASSERT_EQ(objectTemperature->count(), 1);
    // The point holds a number and the panel a text, so the number is formatted with the same two
    // decimals.
    EXPECT_EQ(QString::number(objectTemperature->at(0).y(), 'f', 2), text("objectTemperature"));
}

// A record that cannot go on ends with a box saying why; the loop does not
// notice.
struct FailureCase {
    const char* name;
    // Makes the record's file unwritable.
    std::function<void(const std::string& path, const std::string& folder)> spoil;
    bool asNobody;      // the record is written as user "nobody"
    const char* reason; // the system's message follows
};

class RecordFailing : public RecordingWithSensor, public testing::WithParamInterface<FailureCase> {};

TEST_P(RecordFailing, EndsTheRecordWithItsReasonWhileTheLoopGoesOn)
{
    const FailureCase& c = GetParam();
    const std::string target = folder.file("target.csv");
    // The link points at a file that does not exist yet; starting the record creates it. The extra
    // step lets a case change where the name leads while the first file stays readable.
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    {
        // The record's writer thread keeps the identity it is started with.
        std::unique_ptr<FileAccessAsNobody> nobody;
        // Ends with this scope, so the rest of the test, including spoil, runs with its usual
        // identity.
        if (c.asNobody)
            nobody = std::make_unique<FileAccessAsNobody>();
        ASSERT_TRUE(window->startRecord(QString::fromStdString(path)));
    }
    window->showTrend();
    startLoop();
    // The header and two answers show that the record worked before it is spoiled.
    ASSERT_TRUE(recordHolds(3));
    c.spoil(path, target);

    ASSERT_TRUE(waitFor([&] { return !boxes.shown.isEmpty(); }, 5000));
    // Counted once the box is up, to be compared again after another answer. For the removed file
    // both counts are 0, so the second one also shows that it was not created anew.
    const int linesWritten = linesOf(target).size();
    EXPECT_EQ(boxes.shown.size(), 1);
    // The message names the link the record was started with, not its target, and only the start
    // is compared.
    EXPECT_TRUE(boxes.shown[0].startsWith(QStringLiteral("warning: 记录已停止：无法写入记录文件 ") +
                                          QString::fromStdString(path) + QStringLiteral("：") +
                                          QString::fromUtf8(c.reason)))
        << boxes.shown[0].toStdString();
    // The menu entry offers to start a record again, so the window itself regards the record as
    // ended.
    EXPECT_EQ(action("recordAction")->text(), QStringLiteral("开始记录…"));
    // The loop reads on, and nothing more goes to the file.
    EXPECT_TRUE(anotherAnswerShown());
    EXPECT_TRUE(control<QCheckBox>("loopCheck")->isChecked());
    EXPECT_EQ(linesOf(target).size(), linesWritten);
    EXPECT_EQ(boxes.shown.size(), 1);
}

// An open descriptor keeps working after chmod, rename or unlink, so these errors can only appear
// if the record goes back to the file's name after it has started.
INSTANTIATE_TEST_SUITE_P(Failures, RecordFailing,
                         testing::Values(FailureCase{"made_read_only",
                                                     [](const std::string&, const std::string& target) {
                                                         // Root is not held back by file permissions, which
                                                         // is why this case writes as "nobody".
                                                         ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
                                                     },
                                                     true, strerror(EACCES)},
                                         // The record's name now leads to a device that is always full.
                                         FailureCase{"disk_full",
                                                     [](const std::string& path, const std::string& target) {
                                                         const std::string redirect = target + ".full";
                                                         ASSERT_EQ(::symlink("/dev/full", redirect.c_str()), 0);
                                                         // rename() replaces the link in a single step.
                                                         // Removing it first would leave a moment without the
                                                         // name, in which the record could fail with ENOENT
                                                         // instead of ENOSPC.
                                                         ASSERT_EQ(::rename(redirect.c_str(), path.c_str()), 0);
                                                     },
                                                     false, strerror(ENOSPC)},
                                         FailureCase{"removed",
                                                     [](const std::string&, const std::string& target) {
                                                         // The link is left pointing at nothing, so reaching
                                                         // the file through it gives ENOENT.
                                                         ASSERT_EQ(::unlink(target.c_str()), 0);
                                                     },
                                                     false, strerror(ENOENT)}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecordingWithSensor, FullDeviceStartsNoRecordAndTheLoopGoesOn)
{
    window->showTrend();
    startLoop();
    // Waits for a good answer so that the loop is known to work before the record is attempted.
    ASSERT_TRUE(waitFor([&] { return status() == QStringLiteral("CRC校验正确"); }));
    // /dev/full can be opened but refuses each write with ENOSPC, so the failure shows only when
    // something is written at the start. The text lacks the "记录已停止" of a record that was already
    // running.
    EXPECT_FALSE(window->startRecord(QStringLiteral("/dev/full")));
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(boxes.shown[0],
              QStringLiteral("warning: 无法写入记录文件 /dev/full：") + QString::fromUtf8(strerror(ENOSPC)));
    EXPECT_EQ(action("recordAction")->text(), QStringLiteral("开始记录…"));
    EXPECT_TRUE(anotherAnswerShown());
    EXPECT_TRUE(control<QCheckBox>("loopCheck")->isChecked());
}

// ---- Reaching the trend and the record -----------------------------------------

// Through the window, as the platform delivers a click: Qt makes the context
// menu event of a right press there.
TEST_F(RecordingWindow, RightClickOnTheReadoutOpensItsMenu)
{
    auto* menu = control<QMenu>("readoutMenu");
    // The point lies on a label inside the panel, so the menu must also open for clicks on the
    // panel's children. geometry() is relative to the panel, hence the mapping to the window
    // below.
    const QPoint onAmbientCaption = control<QWidget>("ambientTemperatureCaption")->geometry().center();
    QTest::mouseClick(window->windowHandle(), Qt::RightButton, {}, panel()->mapTo(window.get(), onAmbientCaption));
    ASSERT_TRUE(waitFor([&] { return menu->isVisible(); }));
    QStringList items;
    // Joins text and shortcut, so that one comparison covers the wording, the keys and the order
    // of the entries.
    for (QAction* item : menu->actions())
        items << item->text() + QLatin1Char(' ') + item->shortcut().toString();
    EXPECT_EQ(items, (QStringList{QStringLiteral("趋势图… Ctrl+T"), QStringLiteral("开始记录… Ctrl+R")}));
    menu->close();
}

// The X11 platform turns the menu key into a keyboard context menu event for
// the window, which goes to the widget with the focus.
TEST_F(RecordingWindow, MenuKeyOpensTheMenuOnceThePanelHasTheFocus)
{
    auto* menu = control<QMenu>("readoutMenu");
    // The point is inside the 377 by 169 panel and above its labels, which start at y 32, so the
    // click lands on the panel and gives it the focus.
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, QPoint(360, 10));
    ASSERT_TRUE(panel()->hasFocus());
    QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, QPoint(360, 10), window->mapToGlobal(QPoint(360, 10)));
    QCoreApplication::sendEvent(window->windowHandle(), &menuKey);
    ASSERT_TRUE(waitFor([&] { return menu->isVisible(); }));
    menu->close();
}

TEST_F(RecordingWindow, PanelStaysOutOfTheTabOrder)
{
    // ClickFocus lets a click focus the panel, as the menu key needs, without making it a stop for
    // the Tab key.
    EXPECT_EQ(panel()->focusPolicy(), Qt::ClickFocus);
}

TEST_F(RecordingWindow, ControlTOpensTheTrendWindow)
{
    window->activateWindow();
    // Shortcuts act only in the active window, so the key press has to wait until activation has
    // gone through.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QTest::keyClick(window.get(), Qt::Key_T, Qt::ControlModifier);
    ASSERT_NE(trendWindow(), nullptr);
    EXPECT_TRUE(trendWindow()->isVisible());
    EXPECT_EQ(trendWindow()->windowTitle(), QStringLiteral("趋势图"));
}

TEST_F(RecordingWindow, ControlRAsksForAFileThenStopsTheRecord)
{
    // The label with the record's file name is in the trend window, which therefore has to be open
    // for the checks below.
    window->showTrend();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    // Supplies the answer to the next save dialog; the request for it is noted in boxes.shown with
    // the prefix "save: ".
    boxes.savePaths << QString::fromStdString(path);
    QTest::keyClick(window.get(), Qt::Key_R, Qt::ControlModifier);
    ASSERT_EQ(boxes.shown.size(), 1);
    // The suggested name carries eight digits and then six, as in thermo-rtu-20240131-093000.csv,
    // after some folder.
    const QRegularExpression suggested(QStringLiteral("^save: 开始记录 .+/thermo-rtu-\\d{8}-\\d{6}\\.csv$"));
    EXPECT_TRUE(suggested.match(boxes.shown[0]).hasMatch()) << boxes.shown[0].toStdString();
    EXPECT_EQ(action("recordAction")->text(), QStringLiteral("停止记录"));
    // The header is in the file as soon as the key press has been handled, before any answer
    // arrives.
    EXPECT_EQ(linesOf(path), QStringList{kHeader});
    EXPECT_EQ(trendWindow()->findChild<QLabel*>(QStringLiteral("recordFileLabel"))->text(),
              QStringLiteral("记录：record.csv"));

    // While a record runs, the same shortcut stops it without a dialog, so the number of boxes
    // stays at 1.
    QTest::keyClick(window.get(), Qt::Key_R, Qt::ControlModifier);
    EXPECT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(action("recordAction")->text(), QStringLiteral("开始记录…"));
    EXPECT_FALSE(trendWindow()->findChild<QLabel*>(QStringLiteral("recordFileLabel"))->isVisible());
}

// No path is queued in savePaths, which stands for a cancelled dialog. The single box is the
// dialog itself; no warning may follow it.
TEST_F(RecordingWindow, CancelledFileDialogStartsNoRecord)
{
    action("recordAction")->trigger();
    EXPECT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(action("recordAction")->text(), QStringLiteral("开始记录…"));
}

} // namespace

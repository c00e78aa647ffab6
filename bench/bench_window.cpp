/*
 * Drives the real main window from inside its own process and times its reads. BenchWindow fills
 * in fields and clicks controls found by object name, while processEventsUntil runs the event loop
 * until a condition holds. BenchApplication wraps event delivery, adding up painting time and
 * calling a hook after each outermost event. TimedWindowReads sets that hook after its click to
 * catch the moment the labels hold the expected texts. The application object must therefore exist
 * before the window, and reads need an open port.
 */
#include "bench/bench_window.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <unistd.h>

#include "app/main_window.h"

BenchApplication::BenchApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool BenchApplication::notify(QObject* receiver, QEvent* event)
{
    const bool painting = event->type() == QEvent::UpdateRequest;
    const BenchClock::time_point start = painting ? BenchClock::now() : BenchClock::time_point{};
    // Handlers can send further events, which come back through here. The depth tells those nested
    // deliveries from the outermost one.
    ++m_depth;
    const bool result = QApplication::notify(receiver, event);
    --m_depth;
    if (painting)
        m_painting += BenchClock::now() - start;
    // Runs after the painting time has been added, so a hook reading paintingTime() also sees the
    // update request that has just ended.
    if (m_depth == 0 && m_afterEvent)
        m_afterEvent();
    return result;
}

void useOffscreenUnlessSet()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

// The window is built from m_boxes and m_catalogue, so both must stay declared before m_window:
// they are then constructed before it and destroyed after it.
BenchWindow::BenchWindow(PortSystem& ports)
    : m_window(std::make_unique<MainWindow>(m_boxes, m_catalogue, ports))
{
    m_window->listPorts();
    m_window->show();
    processEventsUntil([this] { return m_window->windowHandle() && m_window->windowHandle()->isExposed(); },
                       std::chrono::seconds(10));
}

BenchWindow::~BenchWindow()
{
    if (!m_recordPath.empty())
        ::unlink(m_recordPath.c_str());
}

bool BenchWindow::showTrendAndRecord()
{
    m_window->showTrend();
    const QWidget* trend = nullptr;
    // The trend window is looked for among the application's top-level widgets, by its object
    // name.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QLatin1String("trendWindow"))
            trend = widget;
    }
    if (!trend || !processEventsUntil([trend] { return trend->windowHandle() && trend->windowHandle()->isExposed(); },
                                      std::chrono::seconds(10)))
        return false;
    std::string path = (std::filesystem::temp_directory_path() / "thermo-rtu-bench-XXXXXX.csv").string();
    // The 4 is the length of ".csv", which mkstemps leaves in place while it overwrites the six
    // X's in the string itself. The file is created here, so the name is already taken when the
    // record starts.
    const int descriptor = ::mkstemps(path.data(), 4);
    if (descriptor < 0)
        return false;
    ::close(descriptor);
    // Kept before the record starts, so that the destructor removes the file even if startRecord
    // fails.
    m_recordPath = path;
    return m_window->startRecord(QString::fromStdString(path));
}

long BenchWindow::stopRecordAndCountLines()
{
    if (m_recordPath.empty())
        return 0;
    m_window->findChild<QAction*>(QStringLiteral("recordAction"))->trigger();
    std::ifstream record(m_recordPath);
    // Counts newline characters: a header and three readings, each ended by one, give 4. A last
    // line without its newline is not counted.
    return static_cast<long>(std::count(std::istreambuf_iterator<char>(record), std::istreambuf_iterator<char>(), '\n'));
}

bool BenchWindow::open(const std::string& path, int baud)
{
    setEntry("portSelector", QString::fromStdString(path));
    setEntry("speedSelector", QString::number(baud));
    button("openButton")->click();
    return m_window->portOpen();
}

void BenchWindow::close()
{
    button("closeButton")->click();
}

void BenchWindow::setEntry(const char* comboBoxName, const QString& text)
{
    m_window->findChild<QComboBox*>(QString::fromLatin1(comboBoxName))->setEditText(text);
}

void BenchWindow::setRead(int address, int start, int count)
{
    setEntry("addressEntry", QString::number(address));
    setEntry("readStartEntry", QString::number(start));
    setEntry("readCountEntry", QString::number(count));
}

QLabel* BenchWindow::label(const char* name) const
{
    return m_window->findChild<QLabel*>(QString::fromLatin1(name));
}

QLineEdit* BenchWindow::lineEdit(const char* name) const
{
    return m_window->findChild<QLineEdit*>(QString::fromLatin1(name));
}

QAbstractButton* BenchWindow::button(const char* name) const
{
    return m_window->findChild<QAbstractButton*>(QString::fromLatin1(name));
}

QString BenchWindow::text(const char* name) const
{
    if (const QLabel* found = label(name))
        return found->text();
    return lineEdit(name)->text();
}

ShownValues expectedValues(int toHundredths, int taHundredths, int emissivity)
{
    const QString point = QLocale().decimalPoint().isEmpty() ? QStringLiteral(".") : QLocale().decimalPoint();
    // The sign is written apart from the digits because integer division would lose it: -5 has
    // magnitude 5 and becomes "-0.05", and -100 becomes "-1.00".
    auto hundredths = [&](int value) {
        const int magnitude = std::abs(value);
        return QString::fromLatin1(value < 0 ? "-" : "") + QString::number(magnitude / 100) + point +
               QString::number(magnitude % 100).rightJustified(2, QLatin1Char('0'));
    };
    return {hundredths(toHundredths), hundredths(taHundredths), QString::number(emissivity)};
}

bool processEventsUntil(const std::function<bool()>& done, BenchClock::duration deadline)
{
    // Wakes the blocking wait below now and then, so that the deadline is
    // seen even when nothing else happens.
    QTimer tick;
    tick.start(5);
    const BenchClock::time_point end = BenchClock::now() + deadline;
    // The condition is tested before the deadline, so one that already holds succeeds even with a
    // zero deadline.
    while (!done()) {
        if (BenchClock::now() >= end)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// The labels and the button are looked up once and their pointers kept, so the window must outlive
// this object.
TimedWindowReads::TimedWindowReads(BenchApplication& application, BenchWindow& window, ShownValues expected)
    : m_application(application), m_window(window), m_expected(std::move(expected)),
      m_objectTemperature(window.label("objectTemperature")), m_ambientTemperature(window.label("ambientTemperature")),
      m_emissivity(window.label("emissivity")), m_status(window.label("statusText")), m_rxCount(window.label("rxCount")),
      m_read(window.button("readButton"))
{
}

TimedRead TimedWindowReads::readOnce()
{
    TimedRead read;
    QCoreApplication::processEvents();

    const QString good = QStringLiteral("CRC校验正确");
    // Address, function code and byte count, five registers of two bytes and a two-byte CRC: 3 +
    // 10 + 2 = 15.
    const QString answerLength = QStringLiteral("15");
    bool shown = false;
    const BenchClock::duration paintingBefore = m_application.paintingTime();
    read.issued = BenchClock::now();
    m_read->click();
    read.clicked = BenchClock::now();
    // Set only now: until the click's handler has reset them, the status and
    // the count still tell of the read before. The answer cannot be handled
    // before: that needs the event loop.
    m_application.setAfterEvent([&] {
        // Only the first match is kept, so later events cannot move the time. All five texts must
        // agree, since status and count alone do not show that the values have reached their
        // labels.
        if (!shown && m_status->text() == good && m_rxCount->text() == answerLength &&
            m_emissivity->text() == m_expected.emissivity &&
            m_ambientTemperature->text() == m_expected.ambientTemperature &&
            m_objectTemperature->text() == m_expected.objectTemperature) {
            read.shown = BenchClock::now();
            read.painting = m_application.paintingTime() - paintingBefore;
            shown = true;
        }
    });
    const QString timedOut = QStringLiteral("接收超时");
    // The window's own receive timeout ends a read that gets no answer.
    while (!shown && m_status->text() != timedOut && m_window.boxesShown().isEmpty())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // The hook refers to this call's local variables, so it must be gone before any return.
    m_application.setAfterEvent({});

    // A box fails the read even if the values were shown. Nothing here clears the list, so a box
    // from an earlier read fails this one too.
    if (!m_window.boxesShown().isEmpty()) {
        read.failure = "a box: " + m_window.boxesShown().join(QStringLiteral("; ")).toStdString();
        return read;
    }
    if (!shown) {
        read.failure = "no values, status " + m_status->text().toStdString();
        return read;
    }
    read.ok = true;
    return read;
}

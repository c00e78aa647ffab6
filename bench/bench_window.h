#pragma once

#include <QApplication>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <string>

#include "app/boxes.h"
#include "app/port_catalogue.h"
#include "tests/app/listed_ports.h"
#include "tests/app/recording_boxes.h"
#include "bench/bench_support.h"
#include "serial/port_system.h"

class QAbstractButton;
class QLabel;
class QLineEdit;
class MainWindow;

// The application object of a window benchmark. A hook set here runs after
// each event the event loop delivers has been handled completely (events sent
// from within a handler are part of it): the finest point at which a
// benchmark sees what the window shows without touching its code. It also
// adds up the time spent painting (update requests).
class BenchApplication : public QApplication {
public:
    BenchApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    void setAfterEvent(std::function<void()> hook) { m_afterEvent = std::move(hook); }

    BenchClock::duration paintingTime() const { return m_painting; }

private:
    std::function<void()> m_afterEvent;
    int m_depth = 0;
    BenchClock::duration m_painting{};
};

// Makes Qt draw offscreen unless a platform was chosen; call before the
// application object exists.
void useOffscreenUnlessSet();

// The real window, shown, over the given port system, driven through its
// controls found by name, as an operator would.
class BenchWindow {
public:
    explicit BenchWindow(PortSystem& ports = posixPortSystem());
    ~BenchWindow();

    BenchWindow(const BenchWindow&) = delete;
    BenchWindow& operator=(const BenchWindow&) = delete;

    // Types the path and the speed and clicks "打开串口". True when open.
    bool open(const std::string& path, int baud = 9600);
    // Clicks "关闭串口".
    void close();

    void setEntry(const char* comboBoxName, const QString& text);
    // Address, start register and count of the read group ("读出").
    void setRead(int address, int start, int count);

    QLabel* label(const char* name) const;
    QLineEdit* lineEdit(const char* name) const;
    QAbstractButton* button(const char* name) const;
    // The text of a label, of the status bar's "statusText" or of a line edit.
    QString text(const char* name) const;

    const QStringList& boxesShown() const { return m_boxes.shown; }
    MainWindow& mainWindow() { return *m_window; }

    // Opens the trend window and starts a record into a new file in the
    // temporary directory, removed with this window. False if either failed.
    bool showTrendAndRecord();
    // Stops the record through its menu item, as the operator would, which
    // waits for the lines still on their way; then the lines in the file,
    // header included. 0 without a record.
    long stopRecordAndCountLines();

private:
    // A box during a benchmark means the run went wrong, and it says so.
    RecordingBoxes m_boxes;
    // The port list stays empty: benchmarks type the simulator's path.
    ListedPorts m_catalogue;
    std::unique_ptr<MainWindow> m_window;
    std::string m_recordPath;
};

// The texts of the three value labels for a sensor started with the given
// TO, TA (hundredths of a degree) and emissivity, with this locale's decimal
// separator.
struct ShownValues {
    QString objectTemperature;
    QString ambientTemperature;
    QString emissivity;
};

ShownValues expectedValues(int toHundredths, int taHundredths, int emissivity);

// Processes events until `done` holds or `deadline` passes (then false).
bool processEventsUntil(const std::function<bool()>& done, BenchClock::duration deadline);

struct TimedRead {
    bool ok = false;
    std::string failure;
    // Just before the "读出" button's click, whose handler composes and
    // sends the request.
    BenchClock::time_point issued;
    // When the click's handler returned.
    BenchClock::time_point clicked;
    // The end of the first event delivery after which the status bar says
    // "CRC校验正确", the count after "RX:" is 15 and the three value labels
    // hold the sensor's values: the end of the handler of the "characters
    // received" notification that completed the answer.
    BenchClock::time_point shown;
    // Time the window thread spent painting between `issued` and `shown`.
    BenchClock::duration painting{};
};

// Reads of the sensor's values through the window's "读出" button, each
// timed from the click to the values shown. The click's handler resets the
// status and the count, so neither can be left from the read before; what the
// read before left to paint is painted before the clock starts.
class TimedWindowReads {
public:
    TimedWindowReads(BenchApplication& application, BenchWindow& window, ShownValues expected);

    TimedRead readOnce();

private:
    BenchApplication& m_application;
    BenchWindow& m_window;
    ShownValues m_expected;
    QLabel* m_objectTemperature;
    QLabel* m_ambientTemperature;
    QLabel* m_emissivity;
    QLabel* m_status;
    QLabel* m_rxCount;
    QAbstractButton* m_read;
};

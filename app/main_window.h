#pragma once

#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/core/answer_tracker.h"
#include "app/core/display_assembly.h"
#include "app/core/display_state.h"
#include "app/readings.h"
#include "app/start_options.h"
#include "serial/link_events.h"
#include "serial/serial_link.h"

class Boxes;
class PortCatalogue;
class PortOpening;
class PortSystem;
class QAction;
class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QStatusBar;
class TrendWindow;
class WindowTimer;

// The main window: every control, and the handlers of their events and of the
// serial link's "characters received" notification. Every answer, and every
// request left without one, also goes to the readings: the trend's history
// and the record file, reached from the readout panel's context menu.
class MainWindow : public QWidget, private LinkEvents, private ReceiveDisplay {
    Q_OBJECT

public:
    MainWindow(Boxes& boxes, PortCatalogue& catalogue, PortSystem& ports, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Fills the port list; runs once, before the window is first shown.
    void listPorts();

    // Start-up presets: the port goes first in the port list and is
    // selected; the others replace their entry's text. RS-485 mode is asked
    // for at every open from then on.
    void presetEntries(const StartOptions& options);

    // What the close button does; also on the way out. A connection still
    // being made is abandoned.
    void closePort();

    bool portOpen() const { return m_link.portOpen(); }

    // Opens the trend window, or brings it to the front.
    void showTrend();
    // Starts a record appending to `path`, ending one under way. A file that
    // cannot be written is reported in a box; then false.
    bool startRecord(const QString& path);

protected:
    bool event(QEvent* event) override;

private:
    void createControls();
    void createReadoutMenu();
    void bindEvents();
    void setCaption(QLabel* label, const QString& text);
    void showInformation(const QString& text);
    // Runs a handler; an error that ends it is shown in the error box here,
    // so that none crosses the event loop.
    template <typename Handler> void guarded(Handler&& handler);

    // Event handlers.
    void openPort();
    void writeRegister();
    void readRegisters();
    void onLoopToggled();
    void onReceiveTimeout();
    void onLoopTick();
    void onCharactersReceived(std::uint64_t opening);
    // A network port's connection, made off the window thread, has ended:
    // the open goes on with it, or fails, as an open at once does.
    void onConnectionEnded(std::uint64_t attempt);
    // Lets the connection attempt go, abandoned if it has not ended, and puts
    // the open button and the status bar back; true if there was one.
    bool stopConnecting();
    void showReadoutMenu(const QPoint& position);
    // Asks for a file and starts a record, or stops the one under way.
    void startOrStopRecord();
    void showRecordState();

    void issueWriteRequest();
    void issueReadRequest(bool emptySendBox);
    // An empty entry is reported with `emptyMessage` and gives nothing; any
    // other is converted, or throws ConversionError.
    std::optional<std::int32_t> requestEntry(const QComboBox* entry, const QString& emptyMessage);
    // A request's numbers: the port must be open, then the address and the
    // two fields (register or start, value or count) are read in turn, each
    // reported as it is found empty or wrong.
    struct RequestNumbers {
        std::int32_t address;
        std::int32_t field1;
        std::int32_t field2;
    };
    std::optional<RequestNumbers> requestNumbers(const QComboBox* field1, const QComboBox* field2);
    // Sends the request's frame and shows it, with its CRC, in `sendBox`.
    void sendRequest(QLineEdit* sendBox, const RequestNumbers& numbers, bool write);
    // The receive timeout entry's seconds; throws for a text that is no
    // number, or a number out of range.
    std::int32_t timeoutSeconds() const;
    void armReceiveTimeout();
    // The time the record gives a request's answer; none: no end.
    std::optional<std::chrono::microseconds> answerTimeout() const;
    // Keeps the answer deadline's timer on the waiting request's deadline.
    void followAnswerDeadline();
    void onAnswerDeadline();
    // The request still waiting for its answer gets none.
    void endWait();
    // Over Modbus TCP, where the panel's byte machine checks no CRC: the
    // judge's verdict in the status bar, and a good read's values.
    void showJudgedAnswer(const Reading& record);

    // LinkEvents
    void failed(LinkFailure failure, int systemError) override;
    void openFailed(const OpenFailure& failure) override;
    void opened() override;
    void closed() override;
    void sending(std::uint32_t length) override;
    bool postCharactersReceived(std::uint64_t opening) override;
    void receivedBytes(const std::uint8_t* bytes, std::uint32_t count) override;

    // ReceiveDisplay
    void showRxCount(std::int32_t count) override;
    void stopReceiveTimeout() override;
    void echo(const std::string& hexText, bool intoWriteBox) override;
    void showStatus(const std::string& text) override;
    void showObjectTemperature(std::uint16_t raw) override;
    void showAmbientTemperature(std::int16_t raw) override;
    void showEmissivity(std::int16_t raw) override;

    Boxes& m_boxes;
    PortCatalogue& m_catalogue;
    PortSystem& m_ports;
    // A network port's connection under way, and what its open goes on with.
    // The open button is off meanwhile. Each attempt gets a new number, so
    // that the end of an abandoned one, still queued, is ignored.
    std::unique_ptr<PortOpening> m_connecting;
    std::uint64_t m_connectAttempt = 0;
    std::string m_connectingName;
    LineSettings m_connectingLine;
    QString m_statusBeforeConnecting;
    std::optional<Rs485Mode> m_rs485;
    // The port open is a Modbus TCP stream (tcp://): requests go out as MBAP
    // frames, each of the next transaction id.
    bool m_modbusTcp = false;
    std::uint16_t m_transaction = 0;
    DisplayState m_display;
    // A loop tick is skipped while a request's box is still open.
    bool m_requestBusy = false;
    AnswerTracker m_answers;
    // Ends a request's wait for the record at its own deadline, apart from
    // the receive timeout the operator sees.
    QTimer m_answerDeadline;
    // The longest a timer waits at once; a later deadline is waited for in
    // turns.
    static constexpr int kLongestTimerWait = 24 * 60 * 60 * 1000;
    Readings m_readings;
    // Made when first shown; a window of its own, closed with this one.
    std::unique_ptr<TrendWindow> m_trend;

    // Readout panel.
    QFrame* m_readoutPanel = nullptr;
    QLabel* m_objectTemperatureCaption = nullptr;
    QLabel* m_objectTemperature = nullptr;
    QLabel* m_objectTemperatureUnit = nullptr;
    QLabel* m_ambientTemperatureCaption = nullptr;
    QLabel* m_ambientTemperature = nullptr;
    QLabel* m_ambientTemperatureUnit = nullptr;
    QLabel* m_emissivityCaption = nullptr;
    QLabel* m_emissivity = nullptr;
    QMenu* m_readoutMenu = nullptr;
    QAction* m_trendAction = nullptr;
    QAction* m_recordAction = nullptr;

    // Connection area.
    QLabel* m_portLabel = nullptr;
    QComboBox* m_portSelector = nullptr;
    QLabel* m_speedLabel = nullptr;
    QComboBox* m_speedSelector = nullptr;
    QLabel* m_stopBitsLabel = nullptr;
    QComboBox* m_stopBitsSelector = nullptr;
    QPushButton* m_openButton = nullptr;
    QPushButton* m_closeButton = nullptr;
    QLabel* m_txCaption = nullptr;
    QLabel* m_txLength = nullptr;
    QLabel* m_rxCaption = nullptr;
    QLabel* m_rxCount = nullptr;

    // Request row.
    QLabel* m_addressLabel = nullptr;
    QComboBox* m_addressEntry = nullptr;
    QLabel* m_timeoutLabel = nullptr;
    QComboBox* m_timeoutEntry = nullptr;

    // Write group.
    QGroupBox* m_writeGroup = nullptr;
    QLabel* m_writeRegisterLabel = nullptr;
    QComboBox* m_writeRegisterEntry = nullptr;
    QLabel* m_writeValueLabel = nullptr;
    QComboBox* m_writeValueEntry = nullptr;
    QPushButton* m_writeButton = nullptr;
    QLabel* m_writeSentLabel = nullptr;
    QLineEdit* m_writeSentBox = nullptr;
    QLabel* m_writeReceivedLabel = nullptr;
    QLineEdit* m_writeReceivedBox = nullptr;

    // Read group.
    QGroupBox* m_readGroup = nullptr;
    QLabel* m_readStartLabel = nullptr;
    QComboBox* m_readStartEntry = nullptr;
    QLabel* m_readCountLabel = nullptr;
    QComboBox* m_readCountEntry = nullptr;
    QPushButton* m_readButton = nullptr;
    QCheckBox* m_loopCheck = nullptr;
    QLabel* m_readSentLabel = nullptr;
    QLineEdit* m_readSentBox = nullptr;
    QLabel* m_readReceivedLabel = nullptr;
    QLineEdit* m_readReceivedBox = nullptr;

    QStatusBar* m_statusBar = nullptr;
    QLabel* m_statusText = nullptr;
    WindowTimer* m_receiveTimeout = nullptr;
    WindowTimer* m_loopTimer = nullptr;

    // Declared last: its destructor stops the monitor before the controls go.
    SerialLink m_link;
};

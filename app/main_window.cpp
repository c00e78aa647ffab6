#include "app/main_window.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QStandardPaths>
#include <QThread>

#include <atomic>
#include <chrono>
#include <exception>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/boxes.h"
#include "app/core/link_texts.h"
#include "app/core/send_box.h"
#include "app/port_catalogue.h"
#include "app/trend_window.h"
#include "app/window_timer.h"
#include "entry/number_rule.h"
#include "exchange/sensor_registers.h"
#include "modbus/crc16.h"
#include "modbus/mbap_frame.h"
#include "net/stream_address.h"

namespace {

// The "characters received" notification, posted by the monitor thread, and
// the end of a connection made off the window thread, posted by its thread.
const QEvent::Type kCharactersReceived = static_cast<QEvent::Type>(QEvent::registerEventType(QEvent::User + 0x44));
const QEvent::Type kConnectionEnded = static_cast<QEvent::Type>(QEvent::registerEventType(QEvent::User + 0x45));

// Made on another thread and read on the window thread. Qt's event queue
// hands it over, but the queue's locking is not visible to race detectors
// (Qt is not built with them), so the handover of the one field we read is
// made explicit with release and acquire.
class NumberedEvent : public QEvent {
public:
    NumberedEvent(QEvent::Type type, std::uint64_t number) : QEvent(type)
    {
        m_number.store(number, std::memory_order_release);
    }
    std::uint64_t number() const { return m_number.load(std::memory_order_acquire); }

private:
    std::atomic<std::uint64_t> m_number;
};

std::string entryText(const QComboBox* entry)
{
    return entry->currentText().toStdString();
}

QString decimalSeparator()
{
    const QString point = QLocale().decimalPoint();
    return point.isEmpty() ? QStringLiteral(".") : point;
}

}  // namespace

MainWindow::MainWindow(Boxes& boxes, PortCatalogue& catalogue, PortSystem& ports, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      m_boxes(boxes), m_catalogue(catalogue), m_ports(ports), m_link(ports, *this)
{
    setObjectName(QStringLiteral("mainWindow"));
    createControls();
    createReadoutMenu();
    bindEvents();
    move(321, 151);
}

// A connection under way is abandoned as m_connecting goes; its thread ends
// on its own, and nothing more is posted to the window.
MainWindow::~MainWindow() = default;

void MainWindow::bindEvents()
{
    connect(m_openButton, &QPushButton::clicked, this, [this] { guarded([this] { openPort(); }); });
    connect(m_closeButton, &QPushButton::clicked, this, [this] { guarded([this] { closePort(); }); });
    connect(m_writeButton, &QPushButton::clicked, this, [this] { guarded([this] { writeRegister(); }); });
    connect(m_readButton, &QPushButton::clicked, this, [this] { guarded([this] { readRegisters(); }); });
    connect(m_loopCheck, &QCheckBox::toggled, this, [this] { guarded([this] { onLoopToggled(); }); });
    connect(m_receiveTimeout, &WindowTimer::timeout, this, [this] { guarded([this] { onReceiveTimeout(); }); });
    connect(m_loopTimer, &WindowTimer::timeout, this, [this] { onLoopTick(); });
    m_answerDeadline.setSingleShot(true);
    m_answerDeadline.setTimerType(Qt::PreciseTimer);
    connect(&m_answerDeadline, &QTimer::timeout, this, &MainWindow::onAnswerDeadline);
    connect(m_readoutPanel, &QWidget::customContextMenuRequested, this, &MainWindow::showReadoutMenu);
    connect(m_trendAction, &QAction::triggered, this, &MainWindow::showTrend);
    connect(m_recordAction, &QAction::triggered, this, &MainWindow::startOrStopRecord);
    connect(&m_readings, &Readings::recordChanged, this, &MainWindow::showRecordState);
    // The exchange goes on behind the box.
    connect(&m_readings, &Readings::recordFailed, this, [this](const QString& reason) { m_boxes.warning(this, reason); });
}

template <typename Handler> void MainWindow::guarded(Handler&& handler)
{
    try {
        handler();
    } catch (const std::exception& error) {
        m_boxes.error(this, QString::fromStdString(error.what()));
    }
}

bool MainWindow::event(QEvent* event)
{
    if (event->type() == kCharactersReceived) {
        const std::uint64_t opening = static_cast<NumberedEvent*>(event)->number();
        guarded([this, opening] { onCharactersReceived(opening); });
        return true;
    }
    if (event->type() == kConnectionEnded) {
        const std::uint64_t attempt = static_cast<NumberedEvent*>(event)->number();
        guarded([this, attempt] { onConnectionEnded(attempt); });
        return true;
    }
    return QWidget::event(event);
}

void MainWindow::setCaption(QLabel* label, const QString& text)
{
    label->setText(text);
    label->adjustSize();
}

void MainWindow::showInformation(const QString& text)
{
    m_boxes.information(this, text);
}

void MainWindow::listPorts()
{
    m_portSelector->clear();
    m_portSelector->setEditText(QString());
    try {
        m_catalogue.listPorts([this](const std::string& name) {
            m_portSelector->addItem(QString::fromStdString(name));
        });
    } catch (const std::exception& error) {
        // The names listed so far stay; nothing is selected.
        m_portSelector->setCurrentIndex(-1);
        m_portSelector->setEditText(QString());
        m_boxes.error(this, QString::fromStdString(error.what()));
        return;
    }
    m_portSelector->setCurrentIndex(m_portSelector->count() > 0 ? 0 : -1);
    m_speedSelector->setCurrentIndex(0);
}

void MainWindow::presetEntries(const StartOptions& options)
{
    m_rs485 = options.rs485;
    if (options.port) {
        const QString port = QString::fromStdString(*options.port);
        const int listed = m_portSelector->findText(port);
        if (listed != -1)
            m_portSelector->removeItem(listed);
        m_portSelector->insertItem(0, port);
        m_portSelector->setCurrentIndex(0);
    }
    const std::pair<const std::optional<std::string>&, QComboBox*> entries[] = {
        {options.speed, m_speedSelector},
        {options.address, m_addressEntry},
        {options.start, m_readStartEntry},
        {options.count, m_readCountEntry},
    };
    for (const auto& [text, entry] : entries) {
        if (text)
            entry->setEditText(QString::fromStdString(*text));
    }
}

// ---- Opening and closing ---------------------------------------------------

void MainWindow::openPort()
{
    m_loopTimer->setEnabled(false);
    // The speed and the stop bits are read before anything is acquired, so a
    // bad entry leaves nothing held. The window runs no parity.
    LineSettings line{parseEntryInteger(entryText(m_speedSelector))};
    const QString stopBits = m_stopBitsSelector->currentText().trimmed();
    if (stopBits != QLatin1String("1") && stopBits != QLatin1String("2")) {
        m_statusText->setText(QStringLiteral("停止位只能是 1 或 2，不是“%1”").arg(stopBits));
        return;
    }
    line.stopBits = stopBits.toInt();
    const std::string name = m_portSelector->currentText().toLocal8Bit().toStdString();
    std::optional<StreamPortName> stream;
    try {
        stream = parseStreamPortName(name);
    } catch (const StreamAddressError&) {
        // The link's open says what is wrong with it.
    }
    m_modbusTcp = stream && stream->framing == StreamPortName::Framing::ModbusTcp;
    // A connection may take seconds (a name lookup, a host that does not
    // answer): it is made on a thread of its own while the window goes on.
    const std::uint64_t attempt = ++m_connectAttempt;
    m_connecting = m_ports.startOpening(name, [this, attempt] {
        QCoreApplication::postEvent(this, new NumberedEvent(kConnectionEnded, attempt));
    });
    if (!m_connecting) {
        m_link.open(name, line, m_rs485);
        return;
    }
    m_connectingName = name;
    m_connectingLine = line;
    m_statusBeforeConnecting = m_statusText->text();
    m_openButton->setEnabled(false);
    const std::string shown = stream ? streamPortNameText(*stream) : name;
    m_statusText->setText(QStringLiteral("正在连接 %1…").arg(QString::fromStdString(shown)));
}

void MainWindow::onConnectionEnded(std::uint64_t attempt)
{
    // Abandoned by the close button, or by an attempt after it.
    if (attempt != m_connectAttempt || !m_connecting)
        return;
    OpenFailure failure;
    std::unique_ptr<Port> port = m_connecting->take(failure);
    // The button and the status bar as an open at once finds them: the
    // link's open says the rest.
    stopConnecting();
    m_link.open(std::move(port), failure, m_connectingName, m_connectingLine, m_rs485);
}

bool MainWindow::stopConnecting()
{
    if (!m_connecting)
        return false;
    m_connecting.reset();
    m_openButton->setEnabled(true);
    m_statusText->setText(m_statusBeforeConnecting);
    return true;
}

void MainWindow::closePort()
{
    m_loopTimer->setEnabled(false);
    m_loopCheck->setChecked(false);
    if (stopConnecting() || !m_link.portOpen())
        return;
    m_receiveTimeout->setEnabled(false);
    endWait();
    m_link.close();
}

// ---- Requests ----------------------------------------------------------------

void MainWindow::writeRegister()
{
    QScopedValueRollback busy(m_requestBusy, true);
    guarded([this] { issueWriteRequest(); });
}

void MainWindow::readRegisters()
{
    QScopedValueRollback busy(m_requestBusy, true);
    guarded([this] { issueReadRequest(true); });
}

void MainWindow::onLoopTick()
{
    // A tick that comes while an earlier request still shows a box waits
    // for the next one instead of stacking a further box.
    if (m_requestBusy)
        return;
    QScopedValueRollback busy(m_requestBusy, true);
    guarded([this] { issueReadRequest(false); });
}

std::optional<std::int32_t> MainWindow::requestEntry(const QComboBox* entry, const QString& emptyMessage)
{
    if (entry->currentText().isEmpty()) {
        showInformation(emptyMessage);
        return std::nullopt;
    }
    return parseEntryInteger(entryText(entry));
}

std::optional<MainWindow::RequestNumbers> MainWindow::requestNumbers(const QComboBox* field1, const QComboBox* field2)
{
    if (!m_link.portOpen()) {
        showInformation(QStringLiteral("未打开串口"));
        return std::nullopt;
    }
    const auto address = requestEntry(m_addressEntry, QStringLiteral("设备地址不能为空"));
    if (!address)
        return std::nullopt;
    const auto first = requestEntry(field1, QStringLiteral("寄存器不能为空"));
    if (!first)
        return std::nullopt;
    const auto second = requestEntry(field2, QStringLiteral("数值不能为空"));
    if (!second)
        return std::nullopt;
    return RequestNumbers{*address, *first, *second};
}

void MainWindow::issueWriteRequest()
{
    const auto numbers = requestNumbers(m_writeRegisterEntry, m_writeValueEntry);
    if (!numbers)
        return;
    resetAssembly(m_display);
    m_display.lastRequestWasWrite = true;
    m_writeReceivedBox->clear();
    sendRequest(m_writeSentBox, *numbers, true);
}

void MainWindow::issueReadRequest(bool emptySendBox)
{
    const auto numbers = requestNumbers(m_readStartEntry, m_readCountEntry);
    if (!numbers)
        return;
    resetAssembly(m_display);
    const DisplayIndices indices = displayIndicesFor(numbers->field1, numbers->field2);
    m_display.emissivityIndex = indices.emissivity;
    m_display.toIndex = indices.to;
    m_display.taIndex = indices.ta;
    m_display.lastRequestWasWrite = false;
    m_readReceivedBox->clear();
    if (emptySendBox)
        m_readSentBox->clear();
    sendRequest(m_readSentBox, *numbers, false);
}

void MainWindow::sendRequest(QLineEdit* sendBox, const RequestNumbers& numbers, bool write)
{
    const std::string addressText = hexNumberText(numbers.address, 2);
    const std::string functionText = write ? "06" : "03";
    const std::string field1Text = hexNumberText(numbers.field1, 4);
    const std::string field2Text = hexNumberText(numbers.field2, 4);
    m_display.rxCount = 0;
    setCaption(m_rxCount, QStringLiteral("0"));
    const std::vector<std::uint8_t> frame = sendBoxFrame(addressText + functionText + field1Text + field2Text);
    // Over Modbus TCP the same request goes out behind an MBAP header, without
    // the address and CRC of its RTU frame.
    std::optional<std::uint16_t> transaction;
    std::vector<std::uint8_t> wire = frame;
    if (m_modbusTcp) {
        transaction = ++m_transaction;
        wire = mbapFromRtu(frame, *transaction);
    }
    const SentFrame sent = m_link.send(wire);
    if (sent.written) {
        if (const auto ended = m_answers.requestSent(frame, m_link.lineSettings(), answerTimeout(), sent.bytesBefore,
                                                      sent.writtenAt, std::chrono::system_clock::now(), transaction))
            m_readings.take(*ended);
        followAnswerDeadline();
    } else {
        endWait();
        // A failed write left the link shut down: further loop reads would
        // only fail again, each with its own box.
        m_loopCheck->setChecked(false);
    }
    armReceiveTimeout();
    m_statusText->setText(QStringLiteral("已发送..."));
    if (transaction) {
        // The frame on the wire: transaction, protocol and length, then the
        // unit id (the address) and the PDU, grouped as the RTU frame's.
        const std::uint32_t length = static_cast<std::uint32_t>(wire.size()) - kMbapHeaderLength + 1;
        sendBox->setText(QString::fromStdString(hexNumberText(*transaction, 4) + " 0000 " +
                                                hexNumberText(static_cast<std::int32_t>(length), 4) + " " +
                                                addressText + " " + functionText + " " + field1Text + " " + field2Text));
        return;
    }
    sendBox->setText(
        QString::fromStdString(sendBoxText(addressText, (functionText + " ").c_str(), field1Text, field2Text, sealedCrc(frame))));
}

std::int32_t MainWindow::timeoutSeconds() const
{
    const std::int32_t seconds = parseEntryInteger(entryText(m_timeoutEntry));
    // A negative timeout, or one whose milliseconds do not fit 32 bits, is no
    // interval at all.
    constexpr std::int32_t kLongestTimeout = std::numeric_limits<std::int32_t>::max() / 1000;
    if (seconds < 0 || seconds > kLongestTimeout)
        throw std::out_of_range("接收超时应在 0 到 " + std::to_string(kLongestTimeout) + " 秒之间");
    return seconds;
}

void MainWindow::armReceiveTimeout()
{
    m_receiveTimeout->setInterval(timeoutSeconds() * 1000);
    m_receiveTimeout->setEnabled(true);
}

std::optional<std::chrono::microseconds> MainWindow::answerTimeout() const
{
    // The entry is read again right after, and any fault in it reported
    // then; 0 waits without end, as the receive timeout does.
    try {
        const std::int32_t seconds = timeoutSeconds();
        if (seconds > 0)
            return std::chrono::seconds(seconds);
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

void MainWindow::onReceiveTimeout()
{
    m_receiveTimeout->setEnabled(false);
    m_statusText->setText(QStringLiteral("接收超时"));
}

void MainWindow::followAnswerDeadline()
{
    const auto deadline = m_answers.deadline();
    if (!deadline) {
        m_answerDeadline.stop();
        return;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
    m_answerDeadline.start(int(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, kLongestTimerWait)));
}

void MainWindow::onAnswerDeadline()
{
    const auto deadline = m_answers.deadline();
    if (deadline && std::chrono::steady_clock::now() < *deadline) {
        followAnswerDeadline();
        return;
    }
    endWait();
}

void MainWindow::endWait()
{
    m_answerDeadline.stop();
    if (const auto record = m_answers.waitEnded())
        m_readings.take(*record);
}

void MainWindow::onLoopToggled()
{
    if (!m_loopCheck->isChecked()) {
        m_loopTimer->setEnabled(false);
        return;
    }
    if (!m_link.portOpen()) {
        showInformation(QStringLiteral("未打开串口"));
        m_loopCheck->setChecked(false);
        return;
    }
    m_loopTimer->setEnabled(true);
}

// ---- Receiving ------------------------------------------------------------------

void MainWindow::onCharactersReceived(std::uint64_t opening)
{
    m_link.readOut(opening);
}

void MainWindow::receivedBytes(const std::uint8_t* bytes, std::uint32_t count)
{
    if (m_modbusTcp)
        countReceivedBytes(m_display, bytes, count, *this);
    else
        processReceivedBytes(m_display, bytes, count, *this);
    // What is stored and plotted is judged strictly, from the same bytes.
    if (const auto record = m_answers.bytesReceived(bytes, count, std::chrono::steady_clock::now())) {
        if (m_modbusTcp)
            showJudgedAnswer(*record);
        m_readings.take(*record);
        m_answerDeadline.stop();
    } else {
        followAnswerDeadline();
    }
}

void MainWindow::showJudgedAnswer(const Reading& record)
{
    if (const auto& verdict = m_answers.lastVerdict())
        showStatus(verdictStatus(*verdict));
    if (record.objectTemperature)
        showObjectTemperature(*record.objectTemperature);
    if (record.ambientTemperature)
        showAmbientTemperature(*record.ambientTemperature);
    if (record.emissivity)
        showEmissivity(*record.emissivity);
}

void MainWindow::showRxCount(std::int32_t count)
{
    setCaption(m_rxCount, QString::number(count));
}

void MainWindow::stopReceiveTimeout()
{
    m_receiveTimeout->setEnabled(false);
}

void MainWindow::echo(const std::string& hexText, bool intoWriteBox)
{
    // Goes in at the caret, replacing any selection, and can be undone.
    (intoWriteBox ? m_writeReceivedBox : m_readReceivedBox)->insert(QString::fromLatin1(hexText.data(), qsizetype(hexText.size())));
}

void MainWindow::showStatus(const std::string& text)
{
    m_statusText->setText(QString::fromStdString(text));
}

void MainWindow::showObjectTemperature(std::uint16_t raw)
{
    setCaption(m_objectTemperature, QString::fromStdString(formatHundredths(raw, decimalSeparator().toStdString())));
}

void MainWindow::showAmbientTemperature(std::int16_t raw)
{
    setCaption(m_ambientTemperature, QString::fromStdString(formatHundredths(raw, decimalSeparator().toStdString())));
}

void MainWindow::showEmissivity(std::int16_t raw)
{
    setCaption(m_emissivity, QString::number(raw));
}

// ---- Trend and record ------------------------------------------------------------

void MainWindow::showReadoutMenu(const QPoint& position)
{
    m_readoutMenu->popup(m_readoutPanel->mapToGlobal(position));
}

void MainWindow::showTrend()
{
    if (!m_trend)
        m_trend = std::make_unique<TrendWindow>(m_readings, m_boxes);
    m_trend->show();
    m_trend->raise();
    m_trend->activateWindow();
}

bool MainWindow::startRecord(const QString& path)
{
    if (const std::optional<QString> reason = m_readings.startRecord(path)) {
        m_boxes.warning(this, *reason);
        return false;
    }
    return true;
}

void MainWindow::startOrStopRecord()
{
    if (m_readings.recording()) {
        m_readings.stopRecord();
        return;
    }
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty())
        folder = QDir::homePath();
    const QString name = QStringLiteral("thermo-rtu-") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")) +
                         QStringLiteral(".csv");
    const QString path = m_boxes.saveFilePath(this, QStringLiteral("开始记录"), QDir(folder).filePath(name),
                                              QStringLiteral("CSV 文件 (*.csv);;所有文件 (*)"));
    if (!path.isEmpty())
        startRecord(path);
}

void MainWindow::showRecordState()
{
    m_recordAction->setText(m_readings.recording() ? QStringLiteral("停止记录") : QStringLiteral("开始记录…"));
}

// ---- The serial link's requests of the window ----------------------------------

void MainWindow::failed(LinkFailure failure, int /*systemError*/)
{
    // The boxes stay as operators know them, without the system's words.
    const LinkFailureBox box = linkFailureBox(failure);
    const QString message = QString::fromUtf8(box.text);
    if (QThread::currentThread() != thread()) {
        // From the monitor thread, whose failures are notices: the box is
        // shown by the window thread, and the monitor does not wait for it.
        QMetaObject::invokeMethod(this, [this, message] { m_boxes.notice(message); }, Qt::QueuedConnection);
        return;
    }
    switch (box.kind) {
    case LinkBoxKind::Notice:
        m_boxes.notice(message);
        break;
    case LinkBoxKind::Owned:
        m_boxes.ownedMessage(this, message);
        break;
    case LinkBoxKind::Information:
        showInformation(message);
        break;
    }
}

void MainWindow::openFailed(const OpenFailure& failure)
{
    // The box that follows (none for a speed the line did not take) stays as
    // operators know it; the status bar says which port and why.
    m_statusText->setText(QString::fromStdString(openFailureStatus(failure)));
}

void MainWindow::opened()
{
    m_openButton->setEnabled(false);
}

void MainWindow::closed()
{
    m_openButton->setEnabled(true);
}

void MainWindow::sending(std::uint32_t length)
{
    setCaption(m_txLength, QString::number(length));
}

bool MainWindow::postCharactersReceived(std::uint64_t opening)
{
    // Ahead of queued repaints, so that an answer is not kept waiting
    // behind the drawing of what the request changed.
    QCoreApplication::postEvent(this, new NumberedEvent(kCharactersReceived, opening), Qt::HighEventPriority);
    return true;
}

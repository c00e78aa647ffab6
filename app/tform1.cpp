#include "app/tform1.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QThread>

#include <atomic>
#include <exception>
#include <limits>
#include <optional>

#include "app/boxes.h"
#include "app/port_catalogue.h"
#include "app/window_timer.h"
#include "exchange/number_rule.h"
#include "exchange/request.h"

namespace {

// The "characters received" notification, posted by the monitor thread.
const QEvent::Type kCommNotify = static_cast<QEvent::Type>(QEvent::registerEventType(QEvent::User + 0x44));

// Made on the monitor thread and read on the window thread. Qt's event queue
// hands it over, but the queue's locking is not visible to race detectors
// (Qt is not built with them), so the handover of the one field we read is
// made explicit with release and acquire.
class CommNotifyEvent : public QEvent {
public:
    explicit CommNotifyEvent(std::uint64_t opening) : QEvent(kCommNotify)
    {
        m_opening.store(opening, std::memory_order_release);
    }
    std::uint64_t opening() const { return m_opening.load(std::memory_order_acquire); }

private:
    std::atomic<std::uint64_t> m_opening;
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

TForm1::TForm1(Boxes& boxes, PortCatalogue& catalogue, PortSystem& ports, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      m_boxes(boxes), m_catalogue(catalogue), m_link(ports, *this)
{
    setObjectName(QStringLiteral("Form1"));
    createControls();
    bindEvents();
    move(321, 151);
}

TForm1::~TForm1() = default;

void TForm1::bindEvents()
{
    connect(BitBtn1, &QPushButton::clicked, this, [this] { guarded([this] { BitBtn1Click(); }); });
    connect(Button1, &QPushButton::clicked, this, [this] { guarded([this] { Button1Click(); }); });
    connect(Button2, &QPushButton::clicked, this, [this] { guarded([this] { Button2Click(); }); });
    connect(Button3, &QPushButton::clicked, this, [this] { guarded([this] { Button3Click(); }); });
    connect(CheckBox1, &QCheckBox::toggled, this, [this] { guarded([this] { CheckBox1Click(); }); });
    connect(Timer1, &WindowTimer::timeout, this, [this] { guarded([this] { Timer1Timer(); }); });
    connect(Timer2, &WindowTimer::timeout, this, [this] { Timer2Timer(); });
}

template <typename Handler> void TForm1::guarded(Handler&& handler)
{
    try {
        handler();
    } catch (const std::exception& error) {
        m_boxes.error(this, QString::fromStdString(error.what()));
    }
}

bool TForm1::event(QEvent* event)
{
    if (event->type() == kCommNotify) {
        const std::uint64_t opening = static_cast<CommNotifyEvent*>(event)->opening();
        guarded([this, opening] { WMCommNotify(opening); });
        return true;
    }
    return QWidget::event(event);
}

void TForm1::setCaption(QLabel* label, const QString& text)
{
    label->setText(text);
    label->adjustSize();
}

void TForm1::showInformation(const QString& text)
{
    m_boxes.information(this, text);
}

void TForm1::FormCreate()
{
    ComboBox1->clear();
    ComboBox1->setEditText(QString());
    try {
        m_catalogue.listPorts([this](const std::string& name) {
            ComboBox1->addItem(QString::fromStdString(name));
        });
    } catch (const std::exception& error) {
        // The names listed so far stay; nothing is selected.
        ComboBox1->setCurrentIndex(-1);
        ComboBox1->setEditText(QString());
        m_boxes.error(this, QString::fromStdString(error.what()));
        return;
    }
    ComboBox1->setCurrentIndex(ComboBox1->count() > 0 ? 0 : -1);
    ComboBox2->setCurrentIndex(0);
}

// ---- Opening and closing ---------------------------------------------------

void TForm1::BitBtn1Click()
{
    Timer2->setEnabled(false);
    // The speed is converted before anything is acquired, so a bad entry
    // leaves nothing held.
    const std::int32_t baud = ParseEntryInteger(entryText(ComboBox2));
    m_link.open(ComboBox1->currentText().toLocal8Bit().toStdString(), baud);
}

void TForm1::Button1Click()
{
    Timer2->setEnabled(false);
    CheckBox1->setChecked(false);
    if (!m_link.portOpen())
        return;
    Timer1->setEnabled(false);
    m_link.close();
}

// ---- Requests ----------------------------------------------------------------

void TForm1::Button2Click()
{
    QScopedValueRollback busy(m_requestBusy, true);
    guarded([this] { IssueWriteRequest(); });
}

void TForm1::Button3Click()
{
    QScopedValueRollback busy(m_requestBusy, true);
    guarded([this] { IssueReadRequest(true); });
}

void TForm1::Timer2Timer()
{
    // A tick that comes while an earlier request still shows a box waits
    // for the next one instead of stacking a further box.
    if (m_requestBusy)
        return;
    QScopedValueRollback busy(m_requestBusy, true);
    guarded([this] { IssueReadRequest(false); });
}

std::optional<std::int32_t> TForm1::requestEntry(const QComboBox* entry, const QString& emptyMessage)
{
    if (entry->currentText().isEmpty()) {
        showInformation(emptyMessage);
        return std::nullopt;
    }
    return ParseEntryInteger(entryText(entry));
}

std::optional<TForm1::RequestNumbers> TForm1::requestNumbers(const QComboBox* field1, const QComboBox* field2)
{
    if (!m_link.portOpen()) {
        showInformation(QStringLiteral("未打开串口"));
        return std::nullopt;
    }
    const auto address = requestEntry(ComboBox8, QStringLiteral("设备地址不能为空"));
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

void TForm1::IssueWriteRequest()
{
    const auto numbers = requestNumbers(ComboBox9, ComboBox10);
    if (!numbers)
        return;
    ResetAssembly(m_exchange);
    m_exchange.LastRequestWasWrite = true;
    Edit2->clear();
    sendRequest(Edit1, HexNumberText(numbers->address, 2), "06", HexNumberText(numbers->field1, 4),
                HexNumberText(numbers->field2, 4));
}

void TForm1::IssueReadRequest(bool emptySendBox)
{
    const auto numbers = requestNumbers(ComboBox11, ComboBox12);
    if (!numbers)
        return;
    ResetAssembly(m_exchange);
    const DisplayIndices indices = DisplayIndicesFor(numbers->field1, numbers->field2);
    m_exchange.EmissivityIndex = indices.emissivity;
    m_exchange.ToIndex = indices.to;
    m_exchange.TaIndex = indices.ta;
    m_exchange.LastRequestWasWrite = false;
    Edit4->clear();
    if (emptySendBox)
        Edit3->clear();
    sendRequest(Edit3, HexNumberText(numbers->address, 2), "03", HexNumberText(numbers->field1, 4),
                HexNumberText(numbers->field2, 4));
}

void TForm1::sendRequest(QLineEdit* sendBox, const std::string& addressText, const std::string& functionText,
                         const std::string& field1Text, const std::string& field2Text)
{
    m_exchange.RxCount = 0;
    setCaption(Label10, QStringLiteral("0"));
    const std::uint16_t crc = m_link.sendHexFrame(addressText + functionText + field1Text + field2Text);
    endLoopAfterFailedWrite();
    armReceiveTimeout();
    statusText->setText(QStringLiteral("已发送..."));
    sendBox->setText(
        QString::fromStdString(EchoText(addressText, (functionText + " ").c_str(), field1Text, field2Text, crc)));
}

void TForm1::endLoopAfterFailedWrite()
{
    // A write that failed left the link shut down: further loop reads would
    // only fail again, each with its own box.
    if (m_link.portOpen() && !m_link.state().PortHandle)
        CheckBox1->setChecked(false);
}

void TForm1::armReceiveTimeout()
{
    const std::string text = entryText(ComboBox7);
    const std::int32_t seconds = ParseEntryInteger(text);
    // A negative timeout, or one whose milliseconds do not fit 32 bits, is no
    // interval at all.
    if (seconds < 0 || seconds > std::numeric_limits<std::int32_t>::max() / 1000)
        throw ConversionError(text);
    Timer1->setInterval(seconds * 1000);
    Timer1->setEnabled(true);
}

void TForm1::Timer1Timer()
{
    Timer1->setEnabled(false);
    statusText->setText(QStringLiteral("接收超时"));
}

void TForm1::CheckBox1Click()
{
    if (!CheckBox1->isChecked()) {
        Timer2->setEnabled(false);
        return;
    }
    if (!m_link.portOpen()) {
        showInformation(QStringLiteral("未打开串口"));
        CheckBox1->setChecked(false);
        return;
    }
    Timer2->setEnabled(true);
}

// ---- Receiving ------------------------------------------------------------------

void TForm1::WMCommNotify(std::uint64_t opening)
{
    m_link.readOut(opening);
}

void TForm1::receivedBytes(const std::uint8_t* bytes, std::uint32_t count)
{
    ProcessReceivedBytes(m_exchange, bytes, count, *this);
}

void TForm1::showRxCount(std::int32_t count)
{
    setCaption(Label10, QString::number(count));
}

void TForm1::stopReceiveTimeout()
{
    Timer1->setEnabled(false);
}

void TForm1::echo(const std::string& hexText, bool intoWriteBox)
{
    // Goes in at the caret, replacing any selection, and can be undone.
    (intoWriteBox ? Edit2 : Edit4)->insert(QString::fromLatin1(hexText.data(), qsizetype(hexText.size())));
}

void TForm1::showStatus(const std::string& text)
{
    statusText->setText(QString::fromStdString(text));
}

void TForm1::showObjectTemperature(std::uint16_t raw)
{
    setCaption(Label4, QString::fromStdString(FormatHundredths(raw, decimalSeparator().toStdString())));
}

void TForm1::showAmbientTemperature(std::int16_t raw)
{
    setCaption(Label23, QString::fromStdString(FormatHundredths(raw, decimalSeparator().toStdString())));
}

void TForm1::showEmissivity(std::int16_t raw)
{
    setCaption(Label25, QString::number(raw));
}

// ---- The serial link's requests of the window ----------------------------------

void TForm1::notice(const std::string& text)
{
    const QString message = QString::fromStdString(text);
    if (QThread::currentThread() == thread()) {
        m_boxes.notice(message);
        return;
    }
    // From the monitor thread: the box is shown by the window thread, and the
    // monitor does not wait for it.
    QMetaObject::invokeMethod(this, [this, message] { m_boxes.notice(message); }, Qt::QueuedConnection);
}

void TForm1::ownedMessage(const std::string& text)
{
    m_boxes.ownedMessage(this, QString::fromStdString(text));
}

void TForm1::information(const std::string& text)
{
    showInformation(QString::fromStdString(text));
}

void TForm1::setOpenButtonEnabled(bool enabled)
{
    BitBtn1->setEnabled(enabled);
}

void TForm1::showTxLength(std::uint32_t length)
{
    setCaption(Label9, QString::number(length));
}

bool TForm1::postCommNotify(std::uint64_t opening)
{
    // Ahead of queued repaints, so that an answer is not kept waiting
    // behind the drawing of what the request changed.
    QCoreApplication::postEvent(this, new CommNotifyEvent(opening), Qt::HighEventPriority);
    return true;
}

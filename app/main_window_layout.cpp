// The window's controls: positions, sizes, texts, fonts and tab order.
#include "app/main_window.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QStatusBar>

#include "app/window_timer.h"

namespace {

const QColor kSkyBlue(166, 202, 240);
const QColor kYellow(255, 255, 0);

QFont songFont(int pixels, bool bold)
{
    QFont font(QStringLiteral("宋体"));
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

QFont sansFont(int pixels, bool bold)
{
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

template <typename Widget> Widget* make(QWidget* parent, const char* name)
{
    auto* widget = new Widget(parent);
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

QLabel* makeLabel(QWidget* parent, const char* name, int left, int top, const QString& text)
{
    auto* label = make<QLabel>(parent, name);
    label->setText(text);
    label->move(left, top);
    label->adjustSize();
    return label;
}

QComboBox* makeSelector(QWidget* parent, const char* name, const QRect& geometry, const QStringList& items,
                        const QString& text)
{
    auto* box = make<QComboBox>(parent, name);
    box->setEditable(true);
    box->setInsertPolicy(QComboBox::NoInsert);
    box->addItems(items);
    box->setEditText(text);
    box->setGeometry(geometry);
    return box;
}

QStringList numberItems(int first, int last)
{
    QStringList items;
    for (int i = first; i <= last; ++i)
        items << QString::number(i);
    return items;
}

QLineEdit* makeEdit(QWidget* parent, const char* name, const QRect& geometry)
{
    auto* edit = make<QLineEdit>(parent, name);
    edit->setGeometry(geometry);
    return edit;
}

QPushButton* makeButton(QWidget* parent, const char* name, const QRect& geometry, const QString& text)
{
    auto* button = make<QPushButton>(parent, name);
    button->setText(text);
    button->setGeometry(geometry);
    button->setAutoDefault(false);
    return button;
}

QIcon makeWindowIcon()
{
    QPixmap pixmap(32, 32);
    pixmap.fill(kSkyBlue);
    QPainter painter(&pixmap);
    painter.setPen(QPen(kYellow, 3));
    painter.drawLine(16, 5, 16, 21);
    painter.setBrush(kYellow);
    painter.drawEllipse(QPoint(16, 24), 5, 5);
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(0, 0, 31, 31);
    return QIcon(pixmap);
}

}  // namespace

void MainWindow::createControls()
{
    setFont(sansFont(11, false));
    setFixedSize(568, 468);
    setWindowIcon(makeWindowIcon());

    // Readout panel.
    m_readoutPanel = make<QFrame>(this, "readoutPanel");
    m_readoutPanel->setGeometry(0, 0, 377, 169);
    m_readoutPanel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    m_readoutPanel->setLineWidth(1);
    m_readoutPanel->setAutoFillBackground(true);
    QPalette panelPalette = m_readoutPanel->palette();
    panelPalette.setColor(QPalette::Window, kSkyBlue);
    panelPalette.setColor(QPalette::WindowText, kYellow);
    m_readoutPanel->setPalette(panelPalette);
    m_readoutPanel->setFont(songFont(37, true));
    m_objectTemperatureCaption = makeLabel(m_readoutPanel, "objectTemperatureCaption", 32, 33, QStringLiteral("TO:"));
    m_objectTemperature = makeLabel(m_readoutPanel, "objectTemperature", 120, 32, QString());
    m_objectTemperatureUnit = makeLabel(m_readoutPanel, "objectTemperatureUnit", 294, 32, QStringLiteral("℃"));
    m_ambientTemperatureCaption = makeLabel(m_readoutPanel, "ambientTemperatureCaption", 32, 89, QStringLiteral("TA:"));
    m_ambientTemperature = makeLabel(m_readoutPanel, "ambientTemperature", 120, 88, QString());
    m_ambientTemperatureUnit = makeLabel(m_readoutPanel, "ambientTemperatureUnit", 294, 88, QStringLiteral("℃"));
    m_emissivityCaption = makeLabel(m_readoutPanel, "emissivityCaption", 24, 136, QStringLiteral("发射率："));
    m_emissivityCaption->setFont(songFont(27, false));
    m_emissivityCaption->adjustSize();
    m_emissivity = makeLabel(m_readoutPanel, "emissivity", 168, 136, QStringLiteral("100"));
    m_emissivity->setFont(songFont(27, true));
    m_emissivity->adjustSize();
    for (QLabel* value : {m_objectTemperature, m_ambientTemperature}) {
        value->setAutoFillBackground(true);
        value->setPalette(panelPalette);
    }

    // Connection area.
    m_portLabel = makeLabel(this, "portLabel", 384, 24, QStringLiteral("端口号："));
    m_portSelector = makeSelector(this, "portSelector", {448, 24, 105, 21}, {}, QString());
    m_speedLabel = makeLabel(this, "speedLabel", 384, 56, QStringLiteral("波特率："));
    m_speedSelector = makeSelector(this, "speedSelector", {448, 56, 105, 21}, {QStringLiteral("9600"), QStringLiteral("19200")},
                             QStringLiteral("9600"));
    m_stopBitsLabel = makeLabel(this, "stopBitsLabel", 384, 88, QStringLiteral("停止位："));
    m_stopBitsSelector = makeSelector(this, "stopBitsSelector", {448, 88, 105, 21}, {QStringLiteral("2"), QStringLiteral("1")},
                             QStringLiteral("2"));
    for (QLabel* label : {m_portLabel, m_speedLabel, m_stopBitsLabel}) {
        label->setFont(songFont(16, true));
        label->adjustSize();
    }
    m_openButton = makeButton(this, "openButton", {384, 128, 81, 33}, QStringLiteral("打开串口"));
    m_closeButton = makeButton(this, "closeButton", {472, 128, 81, 33}, QStringLiteral("关闭"));
    m_txCaption = makeLabel(this, "txCaption", 416, 176, QStringLiteral("TX:"));
    m_txLength = makeLabel(this, "txLength", 448, 176, QStringLiteral("0"));
    m_rxCaption = makeLabel(this, "rxCaption", 416, 200, QStringLiteral("RX:"));
    m_rxCount = makeLabel(this, "rxCount", 448, 200, QStringLiteral("0"));
    for (QLabel* label : {m_txCaption, m_txLength, m_rxCaption, m_rxCount}) {
        label->setFont(sansFont(16, true));
        label->adjustSize();
    }

    // Request row.
    m_addressLabel = makeLabel(this, "addressLabel", 16, 192, QStringLiteral("设备地址："));
    m_addressEntry = makeSelector(this, "addressEntry", {96, 192, 97, 21}, numberItems(0, 20), QStringLiteral("0"));
    m_timeoutLabel = makeLabel(this, "timeoutLabel", 224, 192, QStringLiteral("接收超时/s："));
    m_timeoutEntry = makeSelector(this, "timeoutEntry", {328, 192, 57, 21},
                             {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4"),
                              QStringLiteral("5"), QStringLiteral("10"), QStringLiteral("20"), QStringLiteral("50"),
                              QStringLiteral("100")},
                             QStringLiteral("3"));
    for (QLabel* label : {m_addressLabel, m_timeoutLabel}) {
        label->setFont(songFont(16, false));
        label->adjustSize();
    }

    // Write group.
    m_writeGroup = make<QGroupBox>(this, "writeGroup");
    m_writeGroup->setTitle(QStringLiteral("写寄存器（0x06）"));
    m_writeGroup->setGeometry(8, 224, 553, 105);
    m_writeRegisterLabel = makeLabel(m_writeGroup, "writeRegisterLabel", 8, 32, QStringLiteral("寄存器地址："));
    m_writeRegisterEntry = makeSelector(m_writeGroup, "writeRegisterEntry", {88, 28, 97, 21}, numberItems(0, 2), QStringLiteral("0"));
    m_writeValueLabel = makeLabel(m_writeGroup, "writeValueLabel", 216, 32, QStringLiteral("数值："));
    m_writeValueEntry = makeSelector(m_writeGroup, "writeValueEntry", {253, 28, 108, 21}, numberItems(0, 9), QStringLiteral("0"));
    m_writeButton = makeButton(m_writeGroup, "writeButton", {408, 24, 75, 25}, QStringLiteral("写入"));
    m_writeSentLabel = makeLabel(m_writeGroup, "writeSentLabel", 8, 56, QStringLiteral("发送："));
    m_writeSentBox = makeEdit(m_writeGroup, "writeSentBox", {49, 52, 461, 21});
    m_writeReceivedLabel = makeLabel(m_writeGroup, "writeReceivedLabel", 8, 80, QStringLiteral("接收："));
    m_writeReceivedBox = makeEdit(m_writeGroup, "writeReceivedBox", {49, 77, 461, 21});

    // Read group.
    m_readGroup = make<QGroupBox>(this, "readGroup");
    m_readGroup->setTitle(QStringLiteral("读寄存器（0x03）"));
    m_readGroup->setGeometry(8, 344, 553, 105);
    m_readStartLabel = makeLabel(m_readGroup, "readStartLabel", 8, 32, QStringLiteral("寄存器起始地址："));
    m_readStartEntry = makeSelector(m_readGroup, "readStartEntry", {112, 28, 97, 21}, numberItems(0, 4), QStringLiteral("0"));
    m_readCountLabel = makeLabel(m_readGroup, "readCountLabel", 216, 32, QStringLiteral("数量："));
    m_readCountEntry = makeSelector(m_readGroup, "readCountEntry", {253, 27, 108, 21}, numberItems(0, 5), QStringLiteral("0"));
    m_readButton = makeButton(m_readGroup, "readButton", {408, 24, 75, 25}, QStringLiteral("读出"));
    m_loopCheck = make<QCheckBox>(m_readGroup, "loopCheck");
    m_loopCheck->setText(QStringLiteral("循环"));
    m_loopCheck->setGeometry(488, 32, 57, 17);
    m_readSentLabel = makeLabel(m_readGroup, "readSentLabel", 8, 56, QStringLiteral("发送："));
    m_readSentBox = makeEdit(m_readGroup, "readSentBox", {49, 52, 461, 21});
    m_readReceivedLabel = makeLabel(m_readGroup, "readReceivedLabel", 8, 80, QStringLiteral("接收："));
    m_readReceivedBox = makeEdit(m_readGroup, "readReceivedBox", {49, 77, 461, 21});

    // Opaque controls spare the group boxes behind them a repaint each
    // time a box or label changes, which is every time bytes arrive.
    for (QWidget* control : std::initializer_list<QWidget*>{m_writeSentBox, m_writeReceivedBox, m_readSentBox, m_readReceivedBox, m_txLength, m_rxCount})
        control->setAutoFillBackground(true);

    // A screen reader names each entry after the label in front of it.
    const std::pair<QLabel*, QWidget*> buddies[] = {
        {m_portLabel, m_portSelector},   {m_speedLabel, m_speedSelector},   {m_stopBitsLabel, m_stopBitsSelector}, {m_addressLabel, m_addressEntry},
        {m_timeoutLabel, m_timeoutEntry},  {m_writeRegisterLabel, m_writeRegisterEntry},  {m_writeValueLabel, m_writeValueEntry}, {m_writeSentLabel, m_writeSentBox},
        {m_writeReceivedLabel, m_writeReceivedBox},      {m_readStartLabel, m_readStartEntry}, {m_readCountLabel, m_readCountEntry}, {m_readSentLabel, m_readSentBox},
        {m_readReceivedLabel, m_readReceivedBox}};
    for (const auto& [label, entry] : buddies)
        label->setBuddy(entry);

    m_statusBar = make<QStatusBar>(this, "statusBar");
    m_statusBar->setGeometry(0, 449, 568, 19);
    m_statusBar->setSizeGripEnabled(false);
    m_statusText = make<QLabel>(m_statusBar, "statusText");
    // Status texts carry typed paths and other processes' names: shown as
    // they are, never taken for markup.
    m_statusText->setTextFormat(Qt::PlainText);
    m_statusBar->addWidget(m_statusText, 1);

    m_receiveTimeout = new WindowTimer(0, this);
    m_receiveTimeout->setObjectName(QStringLiteral("receiveTimeout"));
    m_loopTimer = new WindowTimer(1000, this);
    m_loopTimer->setObjectName(QStringLiteral("loopTimer"));

    QWidget* const order[] = {m_portSelector, m_speedSelector,  m_openButton,    m_closeButton, m_stopBitsSelector, m_writeSentBox,  m_writeReceivedBox,
                              m_writeRegisterEntry, m_writeValueEntry, m_writeButton,    m_timeoutEntry, m_addressEntry, m_readSentBox, m_readReceivedBox,
                              m_readStartEntry, m_readCountEntry, m_readButton, m_loopCheck};
    for (std::size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);
}

void MainWindow::createReadoutMenu()
{
    // The panel takes the focus from a click, outside the tab order, so that
    // the menu key opens its menu too.
    m_readoutPanel->setFocusPolicy(Qt::ClickFocus);
    m_readoutPanel->setContextMenuPolicy(Qt::CustomContextMenu);
    m_readoutMenu = new QMenu(this);
    m_readoutMenu->setObjectName(QStringLiteral("readoutMenu"));
    m_trendAction = m_readoutMenu->addAction(QStringLiteral("趋势图…"));
    m_trendAction->setObjectName(QStringLiteral("trendAction"));
    m_trendAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
    m_recordAction = m_readoutMenu->addAction(QStringLiteral("开始记录…"));
    m_recordAction->setObjectName(QStringLiteral("recordAction"));
    m_recordAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    // The shortcuts work anywhere in the window, with the menu closed.
    addAction(m_trendAction);
    addAction(m_recordAction);
}

// The window's controls: positions, sizes, texts, fonts and tab order.
#include "app/tform1.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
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
    painter.drawRect(0, 0, 31, 31);
    return QIcon(pixmap);
}

}  // namespace

void TForm1::createControls()
{
    setFont(sansFont(11, false));
    setFixedSize(568, 468);
    setWindowIcon(makeWindowIcon());

    // Readout panel.
    Panel1 = make<QFrame>(this, "Panel1");
    Panel1->setGeometry(0, 0, 377, 169);
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel1->setLineWidth(1);
    Panel1->setAutoFillBackground(true);
    QPalette panelPalette = Panel1->palette();
    panelPalette.setColor(QPalette::Window, kSkyBlue);
    panelPalette.setColor(QPalette::WindowText, kYellow);
    Panel1->setPalette(panelPalette);
    Panel1->setFont(songFont(37, true));
    Label7 = makeLabel(Panel1, "Label7", 32, 33, QStringLiteral("TO:"));
    Label4 = makeLabel(Panel1, "Label4", 120, 32, QString());
    Label3 = makeLabel(Panel1, "Label3", 294, 32, QStringLiteral("℃"));
    Label5 = makeLabel(Panel1, "Label5", 32, 89, QStringLiteral("TA:"));
    Label23 = makeLabel(Panel1, "Label23", 120, 88, QString());
    Label22 = makeLabel(Panel1, "Label22", 294, 88, QStringLiteral("℃"));
    Label24 = makeLabel(Panel1, "Label24", 24, 136, QStringLiteral("发射率："));
    Label24->setFont(songFont(27, false));
    Label24->adjustSize();
    Label25 = makeLabel(Panel1, "Label25", 168, 136, QStringLiteral("100"));
    Label25->setFont(songFont(27, true));
    Label25->adjustSize();
    for (QLabel* value : {Label4, Label23}) {
        value->setAutoFillBackground(true);
        value->setPalette(panelPalette);
    }

    // Connection area.
    Label1 = makeLabel(this, "Label1", 384, 24, QStringLiteral("端口号："));
    ComboBox1 = makeSelector(this, "ComboBox1", {448, 24, 105, 21}, {}, QString());
    Label2 = makeLabel(this, "Label2", 384, 56, QStringLiteral("波特率："));
    ComboBox2 = makeSelector(this, "ComboBox2", {448, 56, 105, 21}, {QStringLiteral("9600"), QStringLiteral("19200")},
                             QStringLiteral("9600"));
    Label11 = makeLabel(this, "Label11", 384, 88, QStringLiteral("停止位："));
    ComboBox6 = makeSelector(this, "ComboBox6", {448, 88, 105, 21}, {QStringLiteral("2"), QStringLiteral("1")},
                             QStringLiteral("2"));
    for (QLabel* label : {Label1, Label2, Label11}) {
        label->setFont(songFont(16, true));
        label->adjustSize();
    }
    BitBtn1 = makeButton(this, "BitBtn1", {384, 128, 81, 33}, QStringLiteral("打开串口"));
    Button1 = makeButton(this, "Button1", {472, 128, 81, 33}, QStringLiteral("关闭"));
    Label6 = makeLabel(this, "Label6", 416, 176, QStringLiteral("TX:"));
    Label9 = makeLabel(this, "Label9", 448, 176, QStringLiteral("0"));
    Label8 = makeLabel(this, "Label8", 416, 200, QStringLiteral("RX:"));
    Label10 = makeLabel(this, "Label10", 448, 200, QStringLiteral("0"));
    for (QLabel* label : {Label6, Label9, Label8, Label10}) {
        label->setFont(sansFont(16, true));
        label->adjustSize();
    }

    // Request row.
    Label12 = makeLabel(this, "Label12", 16, 192, QStringLiteral("设备地址："));
    ComboBox8 = makeSelector(this, "ComboBox8", {96, 192, 97, 21}, numberItems(0, 20), QStringLiteral("0"));
    Label13 = makeLabel(this, "Label13", 224, 192, QStringLiteral("接收超时/s："));
    ComboBox7 = makeSelector(this, "ComboBox7", {328, 192, 57, 21},
                             {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4"),
                              QStringLiteral("5"), QStringLiteral("10"), QStringLiteral("20"), QStringLiteral("50"),
                              QStringLiteral("100")},
                             QStringLiteral("3"));
    for (QLabel* label : {Label12, Label13}) {
        label->setFont(songFont(16, false));
        label->adjustSize();
    }

    // Write group.
    GroupBox1 = make<QGroupBox>(this, "GroupBox1");
    GroupBox1->setTitle(QStringLiteral("写寄存器（0x06）"));
    GroupBox1->setGeometry(8, 224, 553, 105);
    Label14 = makeLabel(GroupBox1, "Label14", 8, 32, QStringLiteral("寄存器地址："));
    ComboBox9 = makeSelector(GroupBox1, "ComboBox9", {88, 28, 97, 21}, numberItems(0, 2), QStringLiteral("0"));
    Label15 = makeLabel(GroupBox1, "Label15", 216, 32, QStringLiteral("数值："));
    ComboBox10 = makeSelector(GroupBox1, "ComboBox10", {253, 28, 108, 21}, numberItems(0, 9), QStringLiteral("0"));
    Button2 = makeButton(GroupBox1, "Button2", {408, 24, 75, 25}, QStringLiteral("写入"));
    Label16 = makeLabel(GroupBox1, "Label16", 8, 56, QStringLiteral("发送："));
    Edit1 = makeEdit(GroupBox1, "Edit1", {49, 52, 461, 21});
    Label17 = makeLabel(GroupBox1, "Label17", 8, 80, QStringLiteral("接收："));
    Edit2 = makeEdit(GroupBox1, "Edit2", {49, 77, 461, 21});

    // Read group.
    GroupBox2 = make<QGroupBox>(this, "GroupBox2");
    GroupBox2->setTitle(QStringLiteral("读寄存器（0x03）"));
    GroupBox2->setGeometry(8, 344, 553, 105);
    Label18 = makeLabel(GroupBox2, "Label18", 8, 32, QStringLiteral("寄存器起始地址："));
    ComboBox11 = makeSelector(GroupBox2, "ComboBox11", {112, 28, 97, 21}, numberItems(0, 4), QStringLiteral("0"));
    Label19 = makeLabel(GroupBox2, "Label19", 216, 32, QStringLiteral("数量："));
    ComboBox12 = makeSelector(GroupBox2, "ComboBox12", {253, 27, 108, 21}, numberItems(0, 5), QStringLiteral("0"));
    Button3 = makeButton(GroupBox2, "Button3", {408, 24, 75, 25}, QStringLiteral("读出"));
    CheckBox1 = make<QCheckBox>(GroupBox2, "CheckBox1");
    CheckBox1->setText(QStringLiteral("循环"));
    CheckBox1->setGeometry(488, 32, 57, 17);
    Label20 = makeLabel(GroupBox2, "Label20", 8, 56, QStringLiteral("发送："));
    Edit3 = makeEdit(GroupBox2, "Edit3", {49, 52, 461, 21});
    Label21 = makeLabel(GroupBox2, "Label21", 8, 80, QStringLiteral("接收："));
    Edit4 = makeEdit(GroupBox2, "Edit4", {49, 77, 461, 21});

    // Opaque controls spare the group boxes behind them a repaint each
    // time a box or label changes, which is every time bytes arrive.
    for (QWidget* control : std::initializer_list<QWidget*>{Edit1, Edit2, Edit3, Edit4, Label9, Label10})
        control->setAutoFillBackground(true);

    // A screen reader names each entry after the label in front of it.
    const std::pair<QLabel*, QWidget*> buddies[] = {
        {Label1, ComboBox1},   {Label2, ComboBox2},   {Label11, ComboBox6}, {Label12, ComboBox8},
        {Label13, ComboBox7},  {Label14, ComboBox9},  {Label15, ComboBox10}, {Label16, Edit1},
        {Label17, Edit2},      {Label18, ComboBox11}, {Label19, ComboBox12}, {Label20, Edit3},
        {Label21, Edit4}};
    for (const auto& [label, entry] : buddies)
        label->setBuddy(entry);

    StatusBar1 = make<QStatusBar>(this, "StatusBar1");
    StatusBar1->setGeometry(0, 449, 568, 19);
    StatusBar1->setSizeGripEnabled(false);
    statusText = make<QLabel>(StatusBar1, "StatusText");
    StatusBar1->addWidget(statusText, 1);

    Timer1 = new WindowTimer(0, this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer2 = new WindowTimer(1000, this);
    Timer2->setObjectName(QStringLiteral("Timer2"));

    QWidget* const order[] = {ComboBox1, ComboBox2,  BitBtn1,    Button1, ComboBox6, Edit1,  Edit2,
                              ComboBox9, ComboBox10, Button2,    ComboBox7, ComboBox8, Edit3, Edit4,
                              ComboBox11, ComboBox12, Button3, CheckBox1};
    for (std::size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);
}

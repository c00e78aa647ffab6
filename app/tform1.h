#pragma once

#include <QWidget>

#include <cstdint>
#include <optional>
#include <string>

#include "exchange/assembly.h"
#include "exchange/exchange_state.h"
#include "serial/link_events.h"
#include "serial/serial_link.h"

class Boxes;
class PortCatalogue;
class PortSystem;
class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStatusBar;
class WindowTimer;

// The main window: every control, and the handlers of their events and of the
// serial link's "characters received" notification.
class TForm1 : public QWidget, private LinkEvents, private ReceiveDisplay {
    Q_OBJECT

public:
    TForm1(Boxes& boxes, PortCatalogue& catalogue, PortSystem& ports, QWidget* parent = nullptr);
    ~TForm1() override;

    // Fills the port list; runs once, before the window is first shown.
    void FormCreate();

    bool PortOpen() const { return m_link.portOpen(); }

protected:
    bool event(QEvent* event) override;

private:
    void createControls();
    void bindEvents();
    void setCaption(QLabel* label, const QString& text);
    void showInformation(const QString& text);
    // Runs a handler; an error that ends it is shown in the error box here,
    // so that none crosses the event loop.
    template <typename Handler> void guarded(Handler&& handler);

    // Event handlers.
    void BitBtn1Click();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void CheckBox1Click();
    void Timer1Timer();
    void Timer2Timer();
    void WMCommNotify(std::uint64_t opening);

    void IssueWriteRequest();
    void IssueReadRequest(bool emptySendBox);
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
    void sendRequest(QLineEdit* sendBox, const std::string& addressText, const std::string& functionText,
                     const std::string& field1Text, const std::string& field2Text);
    void armReceiveTimeout();
    void endLoopAfterFailedWrite();

    // LinkEvents
    void notice(const std::string& text) override;
    void ownedMessage(const std::string& text) override;
    void information(const std::string& text) override;
    void setOpenButtonEnabled(bool enabled) override;
    void showTxLength(std::uint32_t length) override;
    bool postCommNotify(std::uint64_t opening) override;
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
    ExchangeState m_exchange;
    // A loop tick is skipped while a request's box is still open.
    bool m_requestBusy = false;

    // Readout panel.
    QFrame* Panel1 = nullptr;
    QLabel* Label7 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* Label23 = nullptr;
    QLabel* Label22 = nullptr;
    QLabel* Label24 = nullptr;
    QLabel* Label25 = nullptr;

    // Connection area.
    QLabel* Label1 = nullptr;
    QComboBox* ComboBox1 = nullptr;
    QLabel* Label2 = nullptr;
    QComboBox* ComboBox2 = nullptr;
    QLabel* Label11 = nullptr;
    QComboBox* ComboBox6 = nullptr;
    QPushButton* BitBtn1 = nullptr;
    QPushButton* Button1 = nullptr;
    QLabel* Label6 = nullptr;
    QLabel* Label9 = nullptr;
    QLabel* Label8 = nullptr;
    QLabel* Label10 = nullptr;

    // Request row.
    QLabel* Label12 = nullptr;
    QComboBox* ComboBox8 = nullptr;
    QLabel* Label13 = nullptr;
    QComboBox* ComboBox7 = nullptr;

    // Write group.
    QGroupBox* GroupBox1 = nullptr;
    QLabel* Label14 = nullptr;
    QComboBox* ComboBox9 = nullptr;
    QLabel* Label15 = nullptr;
    QComboBox* ComboBox10 = nullptr;
    QPushButton* Button2 = nullptr;
    QLabel* Label16 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QLabel* Label17 = nullptr;
    QLineEdit* Edit2 = nullptr;

    // Read group.
    QGroupBox* GroupBox2 = nullptr;
    QLabel* Label18 = nullptr;
    QComboBox* ComboBox11 = nullptr;
    QLabel* Label19 = nullptr;
    QComboBox* ComboBox12 = nullptr;
    QPushButton* Button3 = nullptr;
    QCheckBox* CheckBox1 = nullptr;
    QLabel* Label20 = nullptr;
    QLineEdit* Edit3 = nullptr;
    QLabel* Label21 = nullptr;
    QLineEdit* Edit4 = nullptr;

    QStatusBar* StatusBar1 = nullptr;
    QLabel* statusText = nullptr;
    WindowTimer* Timer1 = nullptr;
    WindowTimer* Timer2 = nullptr;

    // Declared last: its destructor stops the monitor before the controls go.
    SerialLink m_link;
};

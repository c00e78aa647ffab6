// The real "Notice" box beside the real window: it must not block the window.
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

#include "window_fixture.h"

namespace {

// Shows the notice as the program does; records the other boxes.
class RealNoticeBoxes : public RecordingBoxes {
public:
    void notice(const QString& text) override
    {
        RecordingBoxes::notice(text);
        m_real.notice(text);
    }

private:
    MessageBoxes m_real;
};

QMessageBox* visibleNotice()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box && box->isVisible() && box->windowTitle() == QStringLiteral("Notice"))
            return box;
    }
    return nullptr;
}

// Runs `step` once a notice is up, from inside the loop that waits for it.
void whenNoticeIsUp(std::function<void(QMessageBox*)> step)
{
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, step] {
        if (QMessageBox* box = visibleNotice()) {
            poll->deleteLater();
            poll->stop();
            step(box);
        }
    });
    poll->start(5);
}

class NoticeBox : public testing::Test {
protected:
    void SetUp() override
    {
        window = std::make_unique<MainWindow>(boxes, catalogue, ports);
        window->listPorts();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    RealNoticeBoxes boxes;
    ListedPorts catalogue;
    FaultyPortSystem ports;
    std::unique_ptr<MainWindow> window;
};

TEST_F(NoticeBox, LeavesTheWindowTakingClicksWhileItIsUp)
{
    bool modalWhileUp = true;
    QStringList shownWhileUp;
    auto* readButton = window->findChild<QPushButton*>(QStringLiteral("readButton"));
    ASSERT_NE(readButton, nullptr);
    whenNoticeIsUp([&](QMessageBox* notice) {
        modalWhileUp = QApplication::activeModalWidget() != nullptr;
        // Through the window system, where a modal box would hold it back.
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {},
                          readButton->mapTo(window.get(), readButton->rect().center()));
        shownWhileUp = boxes.shown;
        notice->button(QMessageBox::Ok)->click();
    });

    window->findChild<QComboBox*>(QStringLiteral("portSelector"))->setEditText(QStringLiteral("thermo-rtu-missing"));
    window->findChild<QPushButton*>(QStringLiteral("openButton"))->click();

    // The open waited for the notice; the read's handler ran while it was up.
    EXPECT_FALSE(modalWhileUp);
    EXPECT_EQ(shownWhileUp, (QStringList{"notice: 串口打开失败!", "information: 未打开串口"}));
    EXPECT_EQ(visibleNotice(), nullptr);
}

} // namespace

/*
 * Puts a MainWindow on screen for a test and drives it by object name. SetUp builds the window,
 * lists the ports and waits until it is exposed; the helpers then find controls by name, type into
 * them, click them and read their texts back. Tests reach the recorded box texts and the port
 * objects through the members handed to the window.
 */
#pragma once

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

#include "app/main_window.h"
#include "app/window_timer.h"
#include "listed_ports.h"
#include "recording_boxes.h"
#include "tests/support/faulty_port_system.h"

// The real window, shown offscreen, over the real POSIX ports behind a
// fault-injecting front, with boxes that record their texts.
class WindowFixture : public testing::Test {
protected:
    void SetUp() override
    {
        window = std::make_unique<MainWindow>(boxes, catalogue, ports);
        window->listPorts();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    // Ends the window here, while members of derived fixtures that it works with, such as the
    // other end of a port, still exist.
    void TearDown() override { window.reset(); }

    // A name that is missing, or belongs to another type, fails the test and yields null, so
    // callers must have both right.
    template <typename T = QWidget> T* control(const char* name) const
    {
        auto* widget = window->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    void setEntry(const char* name, const QString& text) { control<QComboBox>(name)->setEditText(text); }
    void click(const char* name) { QTest::mouseClick(control<QAbstractButton>(name), Qt::LeftButton); }
    QString text(const char* name) const
    {
        if (auto* label = window->findChild<QLabel*>(QString::fromLatin1(name)))
            return label->text();
        return control<QLineEdit>(name)->text();
    }
    QString status() const { return text("statusText"); }
    WindowTimer* timer(const char* name) const { return control<WindowTimer>(name); }

    void openPort(const std::string& path, const QString& speed = QStringLiteral("9600"))
    {
        setEntry("portSelector", QString::fromStdString(path));
        setEntry("speedSelector", speed);
        click("openButton");
    }

    // Processes events until `done` holds; false if `ms` passed first.
    template <typename Predicate> static bool waitFor(Predicate done, int ms = 5000)
    {
        return QTest::qWaitFor(done, ms);
    }

    RecordingBoxes boxes;
    ListedPorts catalogue;
    FaultyPortSystem ports;
    std::unique_ptr<MainWindow> window;
};

#pragma once

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

#include "app/tform1.h"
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
        form = std::make_unique<TForm1>(boxes, catalogue, ports);
        form->FormCreate();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }

    void TearDown() override { form.reset(); }

    template <typename T = QWidget> T* control(const char* name) const
    {
        auto* widget = form->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    void setEntry(const char* name, const QString& text) { control<QComboBox>(name)->setEditText(text); }
    void click(const char* name) { QTest::mouseClick(control<QAbstractButton>(name), Qt::LeftButton); }
    QString text(const char* name) const
    {
        if (auto* label = form->findChild<QLabel*>(QString::fromLatin1(name)))
            return label->text();
        return control<QLineEdit>(name)->text();
    }
    QString status() const { return text("StatusText"); }
    WindowTimer* timer(const char* name) const { return control<WindowTimer>(name); }

    void openPort(const std::string& path, const QString& speed = QStringLiteral("9600"))
    {
        setEntry("ComboBox1", QString::fromStdString(path));
        setEntry("ComboBox2", speed);
        click("BitBtn1");
    }

    // Processes events until `done` holds; false if `ms` passed first.
    template <typename Predicate> static bool waitFor(Predicate done, int ms = 5000)
    {
        return QTest::qWaitFor(done, ms);
    }

    RecordingBoxes boxes;
    ListedPorts catalogue;
    FaultyPortSystem ports;
    std::unique_ptr<TForm1> form;
};

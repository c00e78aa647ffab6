#pragma once

#include <QString>
#include <QStringList>

#include "app/boxes.h"

// Boxes that record what they would show and return at once, as if the
// operator had pressed OK straight away.
class RecordingBoxes : public Boxes {
public:
    void information(QWidget*, const QString& text) override { shown << QStringLiteral("information: ") + text; }
    void notice(const QString& text) override { shown << QStringLiteral("notice: ") + text; }
    void ownedMessage(QWidget*, const QString& text) override { shown << QStringLiteral("owned: ") + text; }
    void error(QWidget*, const QString& text) override { shown << QStringLiteral("error: ") + text; }
    void warning(QWidget*, const QString& text) override { shown << QStringLiteral("warning: ") + text; }
    // Answers with the next of `savePaths`, or cancels when none is left.
    QString saveFilePath(QWidget*, const QString& caption, const QString& suggestedPath, const QString&) override
    {
        shown << QStringLiteral("save: ") + caption + QStringLiteral(" ") + suggestedPath;
        return savePaths.isEmpty() ? QString() : savePaths.takeFirst();
    }

    QStringList shown;
    QStringList savePaths;
};

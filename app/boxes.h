#pragma once

#include <QString>

class QWidget;

// The modal boxes the window shows. Each returns once the operator has
// dismissed it; while it is open its own loop keeps dispatching timer events
// and posted notifications. Window thread only.
class Boxes {
public:
    virtual ~Boxes() = default;

    // The information box: OK only, the program file's name as caption.
    virtual void information(QWidget* window, const QString& text) = 0;

    // A box with the caption "Notice" and no owner: the window stays usable.
    virtual void notice(const QString& text) = 0;

    // A box owned by the window, without caption.
    virtual void ownedMessage(QWidget* window, const QString& text) = 0;

    // The error box for an error that ended an event handler.
    virtual void error(QWidget* window, const QString& text) = 0;

    // A warning owned by `window`: something stopped, the window goes on.
    virtual void warning(QWidget* window, const QString& text) = 0;

    // The standard dialog for a file to save to, opening at `suggestedPath`
    // (folder and name); appending to a file that exists is not questioned.
    // `filter` as QFileDialog takes it. Empty when cancelled.
    virtual QString saveFilePath(QWidget* window, const QString& caption, const QString& suggestedPath,
                                 const QString& filter) = 0;
};

// Real message boxes.
class MessageBoxes : public Boxes {
public:
    void information(QWidget* window, const QString& text) override;
    void notice(const QString& text) override;
    void ownedMessage(QWidget* window, const QString& text) override;
    void error(QWidget* window, const QString& text) override;
    void warning(QWidget* window, const QString& text) override;
    QString saveFilePath(QWidget* window, const QString& caption, const QString& suggestedPath,
                         const QString& filter) override;
};

#include "app/boxes.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

namespace {

QString programFileName()
{
    return QFileInfo(QCoreApplication::applicationFilePath()).fileName();
}

void runBox(QMessageBox::Icon icon, const QString& caption, const QString& text, QWidget* owner,
            Qt::WindowModality modality)
{
    QMessageBox box(icon, caption, text, QMessageBox::Ok, owner);
    box.setWindowModality(modality);
    box.exec();
}

}  // namespace

void MessageBoxes::information(QWidget* window, const QString& text)
{
    runBox(QMessageBox::NoIcon, programFileName(), text, window, Qt::ApplicationModal);
}

void MessageBoxes::notice(const QString& text)
{
    // exec() would make even a non-modal box application-modal: the box is
    // shown beside the window, which stays usable (a second box may come on
    // top), and the caller waits in a loop of its own until it is dismissed.
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Notice"), text, QMessageBox::Ok);
    box.setWindowModality(Qt::NonModal);
    QEventLoop loop;
    QObject::connect(&box, &QDialog::finished, &loop, &QEventLoop::quit);
    box.show();
    loop.exec();
}

void MessageBoxes::ownedMessage(QWidget* window, const QString& text)
{
    runBox(QMessageBox::NoIcon, QString(), text, window, Qt::WindowModal);
}

void MessageBoxes::error(QWidget* window, const QString& text)
{
    runBox(QMessageBox::Critical, programFileName(), text, window, Qt::ApplicationModal);
}

void MessageBoxes::warning(QWidget* window, const QString& text)
{
    runBox(QMessageBox::Warning, programFileName(), text, window, Qt::WindowModal);
}

QString MessageBoxes::saveFilePath(QWidget* window, const QString& caption, const QString& suggestedPath,
                                   const QString& filter)
{
    return QFileDialog::getSaveFileName(window, caption, suggestedPath, filter, nullptr,
                                        QFileDialog::DontConfirmOverwrite);
}

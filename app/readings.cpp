/*
 * Keeps the answers for the trend and, while a record runs, passes them in batches to its writer
 * thread. take() queues an answer and arms a single-shot timer; handOver() moves the queue to the
 * RecordWriter when the timer fires, and also runs before a record is finished so that no queued
 * answer is left out. A write failure travels back as a queued call to endFailedRecord() on the
 * window thread.
 */
#include "app/readings.h"

#include <QFile>

#include <cstdio>
#include <system_error>

#include "record/reading_formats.h"
#include "record/record_writer.h"

namespace {

constexpr int kHandOverInterval = 20; // milliseconds

} // namespace

Readings::Readings(QObject* parent) : QObject(parent)
{
    m_handOverTimer.setSingleShot(true);
    connect(&m_handOverTimer, &QTimer::timeout, this, &Readings::handOver);
}

Readings::~Readings()
{
    // The lines of answers already handled are written before the writer
    // thread ends, also when the program ends, unless the disk holds the
    // writer up too long: the window has gone, standard error is told.
    handOver();
    if (m_record && !m_record->finish())
        std::fprintf(stderr, "thermo-rtu: %s\n", recordLeftText(QFile::encodeName(m_recordPath).toStdString()).c_str());
}

void Readings::take(const Reading& reading)
{
    if (reading.objectTemperature || reading.ambientTemperature || reading.emissivity) {
        m_history.add(reading);
        emit historyChanged();
    }
    if (!m_record)
        return;
    m_unwritten.push_back(reading);
    if (m_handOverTimer.isActive())
        return;
    // After a pause the timer runs with 0 ms, so the hand-over still waits for the event loop;
    // with the last one 5 ms ago it waits 15 ms more.
    const bool quiet = !m_sinceHandOver.isValid() || m_sinceHandOver.elapsed() >= kHandOverInterval;
    m_handOverTimer.start(quiet ? 0 : kHandOverInterval - int(m_sinceHandOver.elapsed()));
}

void Readings::handOver()
{
    m_handOverTimer.stop();
    m_sinceHandOver.start();
    if (m_record && !m_unwritten.empty())
        m_record->append(std::move(m_unwritten));
    // Moving leaves the vector's content unspecified, so it is emptied explicitly before take()
    // adds to it again.
    m_unwritten.clear();
}

std::optional<QString> Readings::startRecord(const QString& path)
{
    stopRecord();
    RecordFile file(QFile::encodeName(path).toStdString());
    if (!file.start(recordCsvHeader()))
        return QString::fromStdString(recordFailureText(file.failure(), file.path()));
    const std::uint64_t number = ++m_recordNumber;
    // Copied before the file is moved into the writer, since both failure paths below still need
    // it.
    const std::string filePath = file.path();
    try {
        m_record =
            std::make_unique<RecordWriter>(std::move(file), [this, number, filePath](const RecordFailure& failure) {
                // On the writer thread; the record ends on the window thread.
                const QString reason = QString::fromStdString(recordFailureText(failure, filePath));
                QMetaObject::invokeMethod(
                    this, [this, number, reason] { endFailedRecord(number, reason); }, Qt::QueuedConnection);
            });
    } catch (const std::system_error& error) {
        return QString::fromStdString(recordFailureText({RecordFailure::Step::Writer, error.code().value()}, filePath));
    }
    m_recordPath = path;
    emit recordChanged();
    return std::nullopt;
}

void Readings::stopRecord()
{
    if (!m_record)
        return;
    handOver();
    const bool finished = m_record->finish();
    m_record.reset();
    // Kept for the message, as the member is cleared before recordChanged() tells listeners that
    // no record runs.
    const QString path = m_recordPath;
    m_recordPath.clear();
    emit recordChanged();
    if (!finished)
        emit recordFailed(QString::fromStdString(recordLeftText(QFile::encodeName(path).toStdString())));
}

// With record 2 running, a late failure of record 1 is dropped.
void Readings::endFailedRecord(std::uint64_t record, const QString& reason)
{
    // The record may have been stopped, or another started, meanwhile.
    if (record != m_recordNumber || !m_record)
        return;
    stopRecord();
    emit recordFailed(reason);
}

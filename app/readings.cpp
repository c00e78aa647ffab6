#include "app/readings.h"

#include <QFile>

#include "record/record_file.h"

Readings::Readings(QObject* parent) : QObject(parent) {}

Readings::~Readings() = default;

void Readings::add(const ReadingRecord& record)
{
    if (record.objectTemperature || record.ambientTemperature || record.emissivity) {
        m_history.add(record);
        emit historyChanged();
    }
    if (m_record && !m_record->append(recordCsvLine(record))) {
        const QString reason = QString::fromStdString(recordFailureText(m_record->failure(), m_record->path()));
        stopRecord();
        emit recordFailed(reason);
    }
}

std::optional<QString> Readings::startRecord(const QString& path)
{
    stopRecord();
    auto record = std::make_unique<RecordFile>(QFile::encodeName(path).toStdString());
    if (!record->start(recordCsvHeader()))
        return QString::fromStdString(recordFailureText(record->failure(), record->path()));
    m_record = std::move(record);
    m_recordPath = path;
    emit recordChanged();
    return std::nullopt;
}

void Readings::stopRecord()
{
    if (!m_record)
        return;
    m_record.reset();
    m_recordPath.clear();
    emit recordChanged();
}

#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

#include "exchange/reading_record.h"
#include "record/reading_history.h"

class RecordFile;

// What the window keeps of its answers: the history the trend draws, and the
// record file while one runs. Per answer it appends a point and writes one
// line, nothing more: drawing is the trend's own business, on its own timer.
// Window thread only.
class Readings : public QObject {
    Q_OBJECT

public:
    explicit Readings(QObject* parent = nullptr);
    ~Readings() override;

    // The values the record holds go to the history; the whole record, as a
    // line, to the record file. A line that cannot be written ends the record
    // (recordFailed).
    void add(const ReadingRecord& record);

    const ReadingHistory& history() const { return m_history; }

    // Ends a record under way, then starts one appending to `path`. When the
    // file cannot be written none runs and the reason is returned.
    std::optional<QString> startRecord(const QString& path);
    void stopRecord();
    bool recording() const { return m_record != nullptr; }
    // Empty when no record runs.
    QString recordPath() const { return m_recordPath; }

signals:
    void historyChanged();
    // A record started or ended.
    void recordChanged();
    // A line could not be written; the record has ended. Emitted from within
    // add(): a box must wait for a later event.
    void recordFailed(const QString& reason);

private:
    ReadingHistory m_history;
    std::unique_ptr<RecordFile> m_record;
    QString m_recordPath;
};

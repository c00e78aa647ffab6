#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "exchange/reading.h"
#include "exchange/reading_sink.h"
#include "record/reading_history.h"

class RecordWriter;

// What the window keeps of its answers: the history the trend draws, and the
// record file while one runs. Per answer it appends a point and keeps the
// answer for the record, nothing more: drawing is the trend's own business,
// on its own timer, and the lines are formatted and written on the record's
// writer thread.
//
// The answers go to the writer thread once the answer's handling is over.
// One that comes a hand-over interval or more after the last hand-over goes
// at once; answers coming faster go together, one hand-over an interval, so
// that a fast exchange does not wake the writer, and have it open the file,
// for every answer. Window thread only.
class Readings : public QObject, public ReadingSink {
    Q_OBJECT

public:
    explicit Readings(QObject* parent = nullptr);
    ~Readings() override;

    // The values the reading holds go to the history; the whole reading, as
    // a line, to the record file. A line that cannot be written ends the
    // record (recordFailed).
    void take(const Reading& reading) override;

    const ReadingHistory& history() const { return m_history; }

    // Ends a record under way, then starts one appending to `path`: the file
    // is created and given its header here, at once. When it cannot be
    // written, or the writer thread cannot be made, none runs and the reason
    // is returned. The writer thread writes with the file-system identity of
    // the calling thread.
    std::optional<QString> startRecord(const QString& path);
    // Returns once the lines of the answers added so far are written, or
    // once the writer has been held up by the disk for
    // RecordWriter::kLongestFinish: it is then left to itself, the lines not
    // yet written are dropped, and recordFailed says so.
    void stopRecord();
    bool recording() const { return m_record != nullptr; }
    // Empty when no record runs.
    QString recordPath() const { return m_recordPath; }

signals:
    void historyChanged();
    // A record started or ended.
    void recordChanged();
    // A line could not be written, or the disk held the last ones up too
    // long; the record has ended. Emitted from an event of its own, or from
    // stopRecord(), never within add().
    void recordFailed(const QString& reason);

private:
    void endFailedRecord(std::uint64_t record, const QString& reason);
    void handOver();

    ReadingHistory m_history;
    std::unique_ptr<RecordWriter> m_record;
    // Answers not yet handed to the writer thread.
    std::vector<Reading> m_unwritten;
    QTimer m_handOverTimer;
    QElapsedTimer m_sinceHandOver;
    // Counts the records started, so that a failure reported late is not
    // taken for one of a later record.
    std::uint64_t m_recordNumber = 0;
    QString m_recordPath;
};

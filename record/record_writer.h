#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "exchange/reading_record.h"
#include "record/record_file.h"

// Writes a started record's lines on a thread of its own, so that neither
// the formatting nor a slow or stuck disk holds up the window thread, which
// only hands each record over.
//
// Lines are written in the order handed over, as soon as the thread takes
// them: all that wait then go in one write (RecordFile: nothing held back).
// The first write that fails ends the writing: `failed` is called once, on
// the writer thread, and the records handed over after it are dropped. The
// thread is made by the constructor and so has the file-system identity of
// the thread that starts the record; it runs at the lowest scheduling
// priority.
class RecordWriter {
public:
    RecordWriter(RecordFile file, std::function<void(const RecordFailure&)> failed);
    // Writes what was handed over and not written yet, then ends the thread.
    ~RecordWriter();

    RecordWriter(const RecordWriter&) = delete;
    RecordWriter& operator=(const RecordWriter&) = delete;

    void append(std::vector<ReadingRecord> records);

private:
    void run();

    RecordFile m_file;
    std::function<void(const RecordFailure&)> m_failed;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    // Guarded by m_mutex.
    std::deque<ReadingRecord> m_waiting;
    bool m_ending = false;
    bool m_failedOnce = false;

    // Last: started when everything above exists.
    std::thread m_thread;
};

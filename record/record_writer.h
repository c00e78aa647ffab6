#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "exchange/reading.h"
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
//
// Ending it waits for the lines handed over, but not for ever: a disk that
// does not answer (a hung network mount, a FIFO nobody reads) would freeze
// the thread that ends the record. After kLongestFinish the thread is left to
// itself. What it works with (the file, the lines, their lock) is owned
// jointly by the thread and this object, so it outlives either; once left,
// the thread drops what still waits, calls `failed` no more, and ends when
// its write returns.
class RecordWriter {
public:
    static constexpr std::chrono::seconds kLongestFinish{2};

    // Throws std::system_error when the thread cannot be made.
    RecordWriter(RecordFile file, std::function<void(const RecordFailure&)> failed);
    // finish(), unless it has been called.
    ~RecordWriter();

    RecordWriter(const RecordWriter&) = delete;
    RecordWriter& operator=(const RecordWriter&) = delete;

    void append(std::vector<Reading> records);

    // Writes what was handed over and not written yet, then ends the thread.
    // False when the thread was still writing after kLongestFinish and has
    // been left to itself.
    bool finish();

private:
    struct Shared;
    static void run(const std::shared_ptr<Shared>& shared);

    std::shared_ptr<Shared> m_shared;
    std::thread m_thread;
};

// The operator's explanation of a record whose writer was left to itself:
// "记录已停止：记录文件 /tmp/x.csv 2 秒内未能写完，未写入的记录已放弃".
std::string recordLeftText(const std::string& path);

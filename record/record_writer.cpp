#include "record/record_writer.h"

#include <utility>

#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr int kWriterNice = 19;

} // namespace

RecordWriter::RecordWriter(RecordFile file, std::function<void(const RecordFailure&)> failed)
    : m_file(std::move(file)), m_failed(std::move(failed)), m_thread([this] { run(); })
{
}

RecordWriter::~RecordWriter()
{
    {
        const std::lock_guard lock(m_mutex);
        m_ending = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void RecordWriter::append(std::vector<ReadingRecord> records)
{
    {
        const std::lock_guard lock(m_mutex);
        if (m_failedOnce)
            return;
        for (ReadingRecord& record : records)
            m_waiting.push_back(std::move(record));
    }
    m_wake.notify_one();
}

void RecordWriter::run()
{
    // Writing a record waits for a CPU the exchange does not need: the
    // monitor, the window and, on the same machine, a simulated sensor come
    // first. On Linux a thread's nice value is its own; failing to lower it
    // changes nothing else.
    static_cast<void>(::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kWriterNice));
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_ending || !m_waiting.empty(); });
        if (m_waiting.empty())
            return;
        std::deque<ReadingRecord> taken;
        taken.swap(m_waiting);
        lock.unlock();
        std::string lines;
        for (const ReadingRecord& record : taken) {
            if (!lines.empty())
                lines += '\n';
            lines += recordCsvLine(record);
        }
        const bool written = m_file.append(lines);
        if (!written)
            m_failed(m_file.failure());
        lock.lock();
        if (!written) {
            // Nothing more is written: what waits is dropped, and so is what
            // is handed over from now on.
            m_failedOnce = true;
            m_waiting.clear();
            return;
        }
    }
}

#include "record/record_writer.h"

#include "record/reading_formats.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr int kWriterNice = 19;

} // namespace

struct RecordWriter::Shared {
    Shared(RecordFile file, std::function<void(const RecordFailure&)> failed)
        : file(std::move(file)), failed(std::move(failed))
    {
    }

    // Used by the writer thread alone.
    RecordFile file;
    const std::function<void(const RecordFailure&)> failed;

    std::mutex mutex;
    std::condition_variable wake;  // the writer: something to do
    std::condition_variable ended; // finish(): the writer is done
    // Guarded by `mutex`.
    std::deque<Reading> waiting;
    bool ending = false;
    bool left = false; // left to itself: writes nothing more, reports nothing
    bool failedOnce = false;
    bool done = false;
};

RecordWriter::RecordWriter(RecordFile file, std::function<void(const RecordFailure&)> failed)
    : m_shared(std::make_shared<Shared>(std::move(file), std::move(failed))),
      m_thread([shared = m_shared] { run(shared); })
{
}

RecordWriter::~RecordWriter()
{
    if (m_thread.joinable())
        finish();
}

void RecordWriter::append(std::vector<Reading> records)
{
    {
        const std::lock_guard lock(m_shared->mutex);
        if (m_shared->failedOnce)
            return;
        for (Reading& record : records)
            m_shared->waiting.push_back(std::move(record));
    }
    m_shared->wake.notify_one();
}

bool RecordWriter::finish()
{
    std::unique_lock lock(m_shared->mutex);
    m_shared->ending = true;
    m_shared->wake.notify_one();
    if (!m_shared->ended.wait_for(lock, kLongestFinish, [this] { return m_shared->done; })) {
        m_shared->left = true;
        m_shared->waiting.clear();
        lock.unlock();
        m_thread.detach();
        return false;
    }
    lock.unlock();
    m_thread.join();
    return true;
}

void RecordWriter::run(const std::shared_ptr<Shared>& shared)
{
    // Writing a record waits for a CPU the exchange does not need: the
    // monitor, the window and, on the same machine, a simulated sensor come
    // first. On Linux a thread's nice value is its own; failing to lower it
    // changes nothing else.
    static_cast<void>(::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kWriterNice));
    std::unique_lock lock(shared->mutex);
    for (;;) {
        shared->wake.wait(lock, [&] { return shared->ending || !shared->waiting.empty(); });
        if (shared->waiting.empty())
            break;
        std::deque<Reading> taken;
        taken.swap(shared->waiting);
        lock.unlock();
        std::string lines;
        for (const Reading& record : taken) {
            if (!lines.empty())
                lines += '\n';
            appendReadingLine(lines, RecordFormat::Csv, record);
        }
        const bool written = shared->file.append(lines);
        lock.lock();
        if (!written) {
            // Reported under the lock, so that a finish() that leaves the
            // thread is never met by a report still on its way.
            if (!shared->left)
                shared->failed(shared->file.failure());
            // Nothing more is written: what waits is dropped, and so is what
            // is handed over from now on.
            shared->failedOnce = true;
            shared->waiting.clear();
            break;
        }
    }
    shared->done = true;
    shared->ended.notify_one();
}

std::string recordLeftText(const std::string& path)
{
    return "记录已停止：记录文件 " + path + " " + std::to_string(RecordWriter::kLongestFinish.count()) +
           " 秒内未能写完，未写入的记录已放弃";
}

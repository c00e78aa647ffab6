#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "app/readings.h"
#include "record/reading_formats.h"
#include "record/record_writer.h"
#include "tests/support/fifo_reader.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/thread_count.h"
#include "tests/support/threads_refused.h"
#include "tests/support/watchdog.h"

namespace {

int linesIn(const std::string& text)
{
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

Reading answer(std::optional<std::uint16_t> objectTemperature, Verdict::Kind verdict)
{
    Reading record;
    record.time = std::chrono::system_clock::now();
    record.address = 1;
    record.objectTemperature = objectTemperature;
    record.outcome = Verdict{verdict};
    return record;
}

// While it lives, what this process writes to standard error goes to a file.
class StandardErrorToFile {
public:
    explicit StandardErrorToFile(const std::string& path)
    {
        std::fflush(stderr);
        m_saved = ::dup(STDERR_FILENO);
        const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (file >= 0) {
            ::dup2(file, STDERR_FILENO);
            ::close(file);
        }
    }
    ~StandardErrorToFile()
    {
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
    }
    StandardErrorToFile(const StandardErrorToFile&) = delete;
    StandardErrorToFile& operator=(const StandardErrorToFile&) = delete;

private:
    int m_saved;
};

class ReadingsTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder.made()); }

    // Hands `count` answers to the record and lets the event loop pass them
    // on to the writer thread until the FIFO has no room left for them.
    void fillUp(FifoReader& reader, Readings& target, int count = 200)
    {
        for (int n = 0; n < count; ++n)
            target.take(answer(2500, Verdict::Kind::Ok));
        ASSERT_TRUE(waitFor([&] { return reader.waitUntilFull(std::chrono::milliseconds(0)); }));
    }
    static bool waitFor(const std::function<bool()>& done)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done() && std::chrono::steady_clock::now() < end)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return done();
    }

    ScratchFolder folder;
    Readings readings;
    QSignalSpy historyChanges{&readings, &Readings::historyChanged};
    QSignalSpy failures{&readings, &Readings::recordFailed};
};

TEST_F(ReadingsTest, ValuesGoToTheHistoryAndEveryAnswerToTheRecord)
{
    const std::string path = folder.file("record.csv");
    ASSERT_FALSE(readings.startRecord(QString::fromStdString(path)));
    const Reading good = answer(2534, Verdict::Kind::Ok);
    const Reading lost = answer(std::nullopt, Verdict::Kind::NoReply);
    readings.take(good);
    readings.take(lost);
    // Stopping waits for the lines handed to the writer thread.
    readings.stopRecord();
    EXPECT_EQ(readings.history().objectTemperature.size(), 1u);
    EXPECT_EQ(historyChanges.count(), 1);
    EXPECT_EQ(fileContents(path), recordCsvHeader() + "\n" + readingLine(RecordFormat::Csv, good) + "\n" +
                                      readingLine(RecordFormat::Csv, lost) + "\n");
    EXPECT_TRUE(failures.isEmpty());
}

TEST_F(ReadingsTest, AnswersNotYetWrittenAreWrittenWhenTheReadingsGo)
{
    const std::string path = folder.file("record.csv");
    const Reading last = answer(2534, Verdict::Kind::Ok);
    {
        Readings going;
        ASSERT_FALSE(going.startRecord(QString::fromStdString(path)));
        going.take(last);
    }
    EXPECT_EQ(fileContents(path), recordCsvHeader() + "\n" + readingLine(RecordFormat::Csv, last) + "\n");
}

TEST_F(ReadingsTest, UnwritableFileStartsNoRecord)
{
    const std::optional<QString> reason = readings.startRecord(QStringLiteral("/dev/full"));
    ASSERT_TRUE(reason);
    EXPECT_TRUE(reason->startsWith(QStringLiteral("无法写入记录文件 /dev/full：")));
    EXPECT_FALSE(readings.recording());
    EXPECT_TRUE(readings.recordPath().isEmpty());
}

TEST_F(ReadingsTest, LineThatCannotBeWrittenEndsTheRecordOnceAndTheHistoryGoesOn)
{
    const std::string path = folder.file("record.csv");
    QSignalSpy recordChanges(&readings, &Readings::recordChanged);
    ASSERT_FALSE(readings.startRecord(QString::fromStdString(path)));
    readings.take(answer(2534, Verdict::Kind::Ok));
    ASSERT_EQ(::unlink(path.c_str()), 0);
    readings.take(answer(2535, Verdict::Kind::Ok));
    readings.take(answer(2536, Verdict::Kind::Ok));

    // Reported from the writer thread, ended on this one.
    EXPECT_TRUE(readings.recording());
    ASSERT_TRUE(failures.wait(5000));
    QCoreApplication::processEvents();
    ASSERT_EQ(failures.count(), 1);
    EXPECT_EQ(failures[0][0].toString(), QStringLiteral("记录已停止：无法写入记录文件 ") +
                                             QString::fromStdString(path) + QStringLiteral("：") +
                                             QString::fromLocal8Bit(std::strerror(ENOENT)));
    EXPECT_FALSE(readings.recording());
    EXPECT_EQ(recordChanges.count(), 2);
    EXPECT_EQ(readings.history().objectTemperature.size(), 3u);
}

TEST_F(ReadingsTest, WriterThreadThatCannotBeMadeStartsNoRecord)
{
    const std::string path = folder.file("record.csv");
    std::optional<QString> reason;
    {
        const ThreadsRefused refused;
        ASSERT_TRUE(refused.refusing());
        reason = readings.startRecord(QString::fromStdString(path));
    }
    ASSERT_TRUE(reason);
    EXPECT_EQ(*reason, QStringLiteral("无法开始记录 ") + QString::fromStdString(path) +
                           QStringLiteral("：无法创建写入线程：") + QString::fromLocal8Bit(std::strerror(EAGAIN)));
    EXPECT_FALSE(readings.recording());
    EXPECT_TRUE(readings.recordPath().isEmpty());
}

// The record's lines wait for a reader that takes them slowly: none is lost
// and the record goes on.
TEST_F(ReadingsTest, FifoWhoseReaderIsSlowGetsEveryLine)
{
    FifoReader reader(folder.file("fifo"));
    ASSERT_TRUE(reader.made());
    ASSERT_FALSE(readings.startRecord(QString::fromStdString(reader.path())));
    fillUp(reader, readings);
    std::string text;
    ASSERT_TRUE(waitFor([&] { return linesIn(text = reader.readLines(201, std::chrono::milliseconds(5))) == 201; }))
        << linesIn(text) << " lines";
    EXPECT_TRUE(readings.recording());
    EXPECT_TRUE(failures.isEmpty());
}

// A FIFO that nobody reads any more stands for a disk that does not answer.
TEST_F(ReadingsTest, StopHeldUpByTheDiskEndsTheRecordWithItsReason)
{
    FifoReader reader(folder.file("fifo"));
    ASSERT_TRUE(reader.made());
    const std::size_t threadsBefore = settledThreadCount();
    ASSERT_FALSE(readings.startRecord(QString::fromStdString(reader.path())));
    fillUp(reader, readings);
    {
        const Watchdog stop("stopping a record held up by the disk", std::chrono::seconds(10));
        readings.stopRecord();
    }
    EXPECT_FALSE(readings.recording());
    ASSERT_EQ(failures.count(), 1);
    EXPECT_EQ(failures[0][0].toString(), QString::fromStdString(recordLeftText(reader.path())));
    reader.close();
    EXPECT_TRUE(waitForThreadCount(threadsBefore));
}

TEST_F(ReadingsTest, EndHeldUpByTheDiskIsToldOnStandardError)
{
    FifoReader reader(folder.file("fifo"));
    ASSERT_TRUE(reader.made());
    const std::size_t threadsBefore = settledThreadCount();
    const std::string told = folder.file("stderr");
    {
        auto ending = std::make_unique<Readings>();
        ASSERT_FALSE(ending->startRecord(QString::fromStdString(reader.path())));
        fillUp(reader, *ending);
        const StandardErrorToFile redirected(told);
        const Watchdog end("ending readings held up by the disk", std::chrono::seconds(10));
        ending.reset();
    }
    EXPECT_EQ(fileContents(told), "thermo-rtu: " + recordLeftText(reader.path()) + "\n");
    // The left writer's write fails once the reader goes; the readings it
    // belonged to are gone, and it must not reach for them.
    reader.close();
    EXPECT_TRUE(waitForThreadCount(threadsBefore));
    QCoreApplication::processEvents();
}

} // namespace

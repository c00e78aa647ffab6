#include "record/reading_formats.h"
#include "record/record_writer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/fifo_reader.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/thread_count.h"

namespace {

const std::string kHeader = "time,address,to_c,ta_c,emissivity,verdict,turnaround_ms";

Reading answer(int n)
{
    Reading record;
    record.time = std::chrono::system_clock::time_point(std::chrono::seconds(1'797'479'404 + n));
    record.address = 1;
    record.objectTemperature = static_cast<std::uint16_t>(2500 + n);
    record.outcome = Verdict{Verdict::Kind::Ok};
    return record;
}

// What the writer reports, and on which thread.
struct Failures {
    std::vector<RecordFailure> reported;
    std::vector<std::thread::id> threads;
    std::function<void(const RecordFailure&)> callback()
    {
        return [this](const RecordFailure& failure) {
            reported.push_back(failure);
            threads.push_back(std::this_thread::get_id());
        };
    }
};

class RecordWriterTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder.made()); }

    RecordFile started() const
    {
        RecordFile file(path);
        EXPECT_TRUE(file.start(kHeader));
        return file;
    }

    ScratchFolder folder;
    const std::string path = folder.file("record.csv");
    Failures failures;
};

TEST_F(RecordWriterTest, WritesEveryLineInOrderBeforeItEnds)
{
    std::string expected = kHeader + "\n";
    {
        RecordWriter writer(started(), failures.callback());
        // Handed over one by one and in batches of up to four.
        for (int n = 0; n < 500;) {
            std::vector<Reading> batch;
            for (int size = n % 5; size >= 0 && n < 500; --size, ++n) {
                batch.push_back(answer(n));
                expected += readingLine(RecordFormat::Csv, answer(n)) + "\n";
            }
            writer.append(std::move(batch));
        }
    }
    EXPECT_EQ(fileContents(path), expected);
    EXPECT_TRUE(failures.reported.empty());
}

TEST_F(RecordWriterTest, FirstLineThatFailsIsReportedOnceFromTheWriterThreadAndTheRestDropped)
{
    {
        RecordWriter writer(started(), failures.callback());
        ASSERT_EQ(::unlink(path.c_str()), 0);
        for (int n = 0; n < 5; ++n)
            writer.append({answer(n)});
    }
    ASSERT_EQ(failures.reported.size(), 1u);
    EXPECT_EQ(failures.reported[0].step, RecordFailure::Step::Append);
    EXPECT_EQ(failures.reported[0].error, ENOENT);
    EXPECT_NE(failures.threads[0], std::this_thread::get_id());
    EXPECT_NE(::access(path.c_str(), F_OK), 0);
}

// The writer thread is made when the record starts, and a thread starts with
// the credentials of the thread that makes it.
TEST_F(RecordWriterTest, WritesWithTheFileIdentityOfTheThreadThatStartedIt)
{
    std::unique_ptr<RecordWriter> writer;
    {
        FileAccessAsNobody nobody;
        writer = std::make_unique<RecordWriter>(started(), failures.callback());
    }
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    writer->append({answer(0)});
    writer.reset();
    ASSERT_EQ(failures.reported.size(), 1u);
    EXPECT_EQ(failures.reported[0].error, EACCES);
    EXPECT_EQ(fileContents(path), kHeader + "\n");
}

// A FIFO whose reader has stopped reading stands for a disk that does not
// answer: the writer waits in write(2) for as long as it stays so.
TEST_F(RecordWriterTest, WriterHeldUpByTheDiskIsLeftToItselfAndReportsNothingMore)
{
    FifoReader reader(folder.file("fifo"));
    ASSERT_TRUE(reader.made());
    const std::size_t threadsBefore = settledThreadCount();
    RecordFile file(reader.path());
    ASSERT_TRUE(file.start(kHeader));
    auto writer = std::make_unique<RecordWriter>(std::move(file), failures.callback());
    std::vector<Reading> many;
    for (int n = 0; n < 200; ++n)
        many.push_back(answer(n));
    writer->append(std::move(many));
    ASSERT_TRUE(reader.waitUntilFull());
    writer->append({answer(200)});

    EXPECT_FALSE(writer->finish());
    writer.reset();
    // The reader goes: the left writer's write fails, and nobody hears of it.
    reader.close();
    ASSERT_TRUE(waitForThreadCount(threadsBefore));
    EXPECT_TRUE(failures.reported.empty());
}

} // namespace

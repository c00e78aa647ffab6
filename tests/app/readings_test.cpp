#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "app/readings.h"
#include "tests/support/scratch_folder.h"

namespace {

ReadingRecord answer(std::optional<std::uint16_t> objectTemperature, const char* verdict)
{
    ReadingRecord record;
    record.time = std::chrono::system_clock::now();
    record.address = 1;
    record.objectTemperature = objectTemperature;
    record.verdict = verdict;
    return record;
}

class ReadingsTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder.made()); }

    ScratchFolder folder;
    Readings readings;
    QSignalSpy historyChanges{&readings, &Readings::historyChanged};
    QSignalSpy failures{&readings, &Readings::recordFailed};
};

TEST_F(ReadingsTest, ValuesGoToTheHistoryAndEveryAnswerToTheRecord)
{
    const std::string path = folder.file("record.csv");
    ASSERT_FALSE(readings.startRecord(QString::fromStdString(path)));
    const ReadingRecord good = answer(2534, "ok");
    const ReadingRecord lost = answer(std::nullopt, "timeout: no reply");
    readings.add(good);
    readings.add(lost);
    // Stopping waits for the lines handed to the writer thread.
    readings.stopRecord();
    EXPECT_EQ(readings.history().objectTemperature.size(), 1u);
    EXPECT_EQ(historyChanges.count(), 1);
    EXPECT_EQ(fileContents(path), recordCsvHeader() + "\n" + recordCsvLine(good) + "\n" + recordCsvLine(lost) + "\n");
    EXPECT_TRUE(failures.isEmpty());
}

TEST_F(ReadingsTest, AnswersNotYetWrittenAreWrittenWhenTheReadingsGo)
{
    const std::string path = folder.file("record.csv");
    const ReadingRecord last = answer(2534, "ok");
    {
        Readings going;
        ASSERT_FALSE(going.startRecord(QString::fromStdString(path)));
        going.add(last);
    }
    EXPECT_EQ(fileContents(path), recordCsvHeader() + "\n" + recordCsvLine(last) + "\n");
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
    readings.add(answer(2534, "ok"));
    ASSERT_EQ(::unlink(path.c_str()), 0);
    readings.add(answer(2535, "ok"));
    readings.add(answer(2536, "ok"));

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

} // namespace

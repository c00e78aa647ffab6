/*
 * Checks how a RecordFile puts lines into the file at its path, mostly by comparing the whole
 * contents after each step. start comes first and writes the header where the file is new or
 * empty; append then adds one or more lines and the final newline. Both return false on failure,
 * and failure() then tells the step and the errno value. A regular file is reached by name at each
 * append, so tests change what the path leads to between lines, while a FIFO stays open until the
 * record is destroyed.
 */
#include "record/record_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/fifo_reader.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/scratch_folder.h"

namespace {

const std::string kHeader = "time,address,to_c,ta_c,emissivity,verdict,turnaround_ms";

void writeFile(const std::string& path, const std::string& text)
{
    // The temporary stream closes at the end of this statement, which flushes the text to the
    // file.
    std::ofstream(path, std::ios::binary) << text;
}

class RecordFileTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder.made()); }

    // Must stay ahead of path: members are initialised in order of declaration, and path calls
    // folder.file().
    ScratchFolder folder;
    const std::string path = folder.file("record.csv");
};

TEST_F(RecordFileTest, NewFileGetsTheHeaderOnceAndEveryLineAtOnce)
{
    RecordFile record(path);
    ASSERT_TRUE(record.start(kHeader));
    EXPECT_EQ(fileContents(path), kHeader + "\n");
    ASSERT_TRUE(record.append("a,1"));
    // In the file as soon as append returns: nothing is held back.
    EXPECT_EQ(fileContents(path), kHeader + "\na,1\n");
    ASSERT_TRUE(record.append("b,2\nc,3"));
    EXPECT_EQ(fileContents(path), kHeader + "\na,1\nb,2\nc,3\n");
}

// A record started on a file that already holds lines continues it: no second
// header, and a line torn by a crash is ended before the first new one, so no
// row is glued onto it.
struct ExistingFileCase {
    const char* name;
    std::string existing;
    std::string line;
    std::string contents; // after the start and the line
};

// WithParamInterface adds only the parameter. TestWithParam would bring a second testing::Test
// base beside the one from RecordFileTest.
class RecordOnExistingFile : public RecordFileTest, public testing::WithParamInterface<ExistingFileCase> {};

TEST_P(RecordOnExistingFile, ContinuesIt)
{
    writeFile(path, GetParam().existing);
    RecordFile record(path);
    ASSERT_TRUE(record.start(kHeader));
    ASSERT_TRUE(record.append(GetParam().line));
    EXPECT_EQ(fileContents(path), GetParam().contents);
}

INSTANTIATE_TEST_SUITE_P(ExistingFiles, RecordOnExistingFile,
                         testing::Values(ExistingFileCase{"whole_lines_get_no_second_header", kHeader + "\nold,0\n",
                                                          "new,1", kHeader + "\nold,0\nnew,1\n"},
                                         ExistingFileCase{"half_a_line_is_ended_first", kHeader + "\na,1\nb,", "c,3",
                                                          kHeader + "\na,1\nb,\nc,3\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecordFileTest, EmptyFileGetsTheHeaderAlsoWhenEmptiedWhileRecording)
{
    writeFile(path, "");
    RecordFile record(path);
    ASSERT_TRUE(record.start(kHeader));
    ASSERT_TRUE(record.append("a,1"));
    // start is not called again, so append itself must find the file empty and put the header
    // ahead of b,2. The line a,1 is gone with the truncation.
    ASSERT_EQ(::truncate(path.c_str(), 0), 0);
    ASSERT_TRUE(record.append("b,2"));
    EXPECT_EQ(fileContents(path), kHeader + "\nb,2\n");
}

TEST_F(RecordFileTest, FullDeviceRefusesTheStart)
{
    // Opening this Linux device works, but writes to it fail with ENOSPC, so start fails on the
    // header.
    RecordFile record("/dev/full");
    EXPECT_FALSE(record.start(kHeader));
    EXPECT_EQ(record.failure().step, RecordFailure::Step::Start);
    EXPECT_EQ(record.failure().error, ENOSPC);
    EXPECT_EQ(recordFailureText(record.failure(), record.path()),
              std::string("无法写入记录文件 /dev/full：") + std::strerror(ENOSPC));
}

TEST_F(RecordFileTest, FolderThatIsNotThereRefusesTheStart)
{
    RecordFile record(folder.file("missing/record.csv"));
    EXPECT_FALSE(record.start(kHeader));
    EXPECT_EQ(record.failure().error, ENOENT);
}

// The disk fills while recording: the record's name now leads to a device
// that is always full.
TEST_F(RecordFileTest, DiskFullWhileRecordingFailsTheLine)
{
    const std::string target = folder.file("target.csv");
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    RecordFile record(path);
    ASSERT_TRUE(record.start(kHeader));
    ASSERT_TRUE(record.append("a,1"));
    const std::string redirect = folder.file("redirect");
    ASSERT_EQ(::symlink("/dev/full", redirect.c_str()), 0);
    // rename swaps the link in one step, so the path never goes missing. A descriptor kept from
    // start would still lead to target.csv and take the line; append fails because it follows the
    // path again.
    ASSERT_EQ(::rename(redirect.c_str(), path.c_str()), 0);

    EXPECT_FALSE(record.append("b,2"));
    EXPECT_EQ(record.failure().step, RecordFailure::Step::Append);
    EXPECT_EQ(record.failure().error, ENOSPC);
    EXPECT_EQ(recordFailureText(record.failure(), path),
              "记录已停止：无法写入记录文件 " + path + "：" + std::strerror(ENOSPC));
    EXPECT_EQ(fileContents(target), kHeader + "\na,1\n");
}

TEST_F(RecordFileTest, FileMadeReadOnlyWhileRecordingFailsTheLine)
{
    RecordFile record(path);
    ASSERT_TRUE(record.start(kHeader));
    // Root passes permission checks whatever the mode, so the appends run as nobody, who needs
    // write access for the first one. Its success shows that the later EACCES comes from mode
    // 0444.
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    {
        FileAccessAsNobody nobody;
        EXPECT_TRUE(record.append("a,1"));
    }
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    {
        FileAccessAsNobody nobody;
        EXPECT_FALSE(record.append("b,2"));
    }
    EXPECT_EQ(record.failure().error, EACCES);
    EXPECT_EQ(fileContents(path), kHeader + "\na,1\n");
}

TEST_F(RecordFileTest, FileRemovedWhileRecordingIsNotMadeAgain)
{
    RecordFile record(path);
    ASSERT_TRUE(record.start(kHeader));
    ASSERT_EQ(::unlink(path.c_str()), 0);
    // Creating the file is left to start, so append fails with ENOENT and the name stays unused.
    EXPECT_FALSE(record.append("a,1"));
    EXPECT_EQ(record.failure().error, ENOENT);
    EXPECT_NE(::access(path.c_str(), F_OK), 0);
}

// The disk fills in the middle of a line: the record ends, and the file
// ends with the last whole line, so the next record's lines are rows of
// their own.
TEST_F(RecordFileTest, LineCutShortByAFullDiskIsTakenBack)
{
    RecordFile record(path);
    ASSERT_TRUE(record.start(kHeader));
    ASSERT_TRUE(record.append("a,1"));
    const std::string written = kHeader + "\na,1\n";
    {
        // Leaves room for four of the eight bytes of the line and its newline: "b,2," fits and the
        // rest is refused. append must then cut the file back to its length before the line. The
        // limit ends with this block, so the next record can write.
        const FileSizeLimit limit(written.size() + 4);
        ASSERT_TRUE(limit.limited());
        EXPECT_FALSE(record.append("b,2,cut"));
    }
    EXPECT_EQ(record.failure().error, EFBIG);
    EXPECT_EQ(fileContents(path), written);
    RecordFile next(path);
    ASSERT_TRUE(next.start(kHeader));
    ASSERT_TRUE(next.append("c,3"));
    EXPECT_EQ(fileContents(path), written + "c,3\n");
}

// A reader takes the close of the last writer for the end of the data: the
// record keeps the FIFO open from the header to its end.
TEST_F(RecordFileTest, FifoGetsTheHeaderAndEveryLineWithoutAnEndBetween)
{
    FifoReader reader(folder.file("fifo"));
    ASSERT_TRUE(reader.made());
    {
        RecordFile record(reader.path());
        ASSERT_TRUE(record.start(kHeader));
        EXPECT_EQ(reader.readLines(1), kHeader + "\n");
        EXPECT_FALSE(reader.writersGone());
        ASSERT_TRUE(record.append("a,1"));
        ASSERT_TRUE(record.append("b,2\nc,3"));
        EXPECT_EQ(reader.readLines(4), kHeader + "\na,1\nb,2\nc,3\n");
        EXPECT_FALSE(reader.writersGone());
    }
    EXPECT_TRUE(reader.writersGone());
}

TEST_F(RecordFileTest, FifoWithoutAReaderRefusesTheStartAtOnce)
{
    const std::string fifo = folder.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    RecordFile record(fifo);
    // A blocking open for writing would wait here until a reader came; a non-blocking one returns
    // ENXIO when there is none.
    EXPECT_FALSE(record.start(kHeader));
    EXPECT_EQ(record.failure().error, ENXIO);
}

TEST_F(RecordFileTest, FifoWhoseReaderHasGoneFailsTheLine)
{
    FifoReader reader(folder.file("fifo"));
    ASSERT_TRUE(reader.made());
    RecordFile record(reader.path());
    ASSERT_TRUE(record.start(kHeader));
    reader.close();
    // Writing to a FIFO without readers also raises SIGPIPE, whose default action ends the
    // process, so EPIPE can be reported only while that signal is ignored, blocked or handled.
    EXPECT_FALSE(record.append("a,1"));
    EXPECT_EQ(record.failure().error, EPIPE);
    EXPECT_EQ(recordFailureText(record.failure(), record.path()),
              "记录已停止：无法写入记录文件 " + reader.path() + "：" + std::strerror(EPIPE));
}

TEST(FileAccessAsNobody, BindsThisThreadAndIsGivenBack)
{
    const uid_t before = FileAccessAsNobody::current();
    {
        FileAccessAsNobody nobody;
        // Without root's rights the identity may not change, so other users check only that the
        // former one is back afterwards.
        if (::geteuid() == 0) {
            EXPECT_EQ(FileAccessAsNobody::current(), FileAccessAsNobody::kNobody);
        }
    }
    EXPECT_EQ(FileAccessAsNobody::current(), before);
}

} // namespace

// Whole lines into a regular file whatever the disk does, and into a stream
// whose reader goes away.

#include "record/line_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fstream>

#include <fcntl.h>
#include <unistd.h>

#include "tests/support/fifo_reader.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/scratch_folder.h"

namespace {

class LineFileTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder.made()); }

    void writeFile(const std::string& text) const { std::ofstream(path, std::ios::binary) << text; }

    ScratchFolder folder;
    const std::string path = folder.file("lines.csv");
};

// The disk fills in the middle of a line: the write goes in part way, the
// next piece is refused.
TEST_F(LineFileTest, LineCutShortByTheDiskIsTakenBack)
{
    writeFile("a,1\n");
    LineFile file;
    ASSERT_TRUE(file.open(path, 0));
    {
        const FileSizeLimit limit(8);
        ASSERT_TRUE(limit.limited());
        EXPECT_FALSE(file.append("bbbbbbbb,2\n"));
        EXPECT_EQ(errno, EFBIG);
    }
    EXPECT_EQ(fileContents(path), "a,1\n");
    // Room again: the next line follows the last whole one.
    ASSERT_TRUE(file.append("c,3\n"));
    EXPECT_EQ(fileContents(path), "a,1\nc,3\n");
}

struct TailCase {
    const char* name;
    const char* before;
    const char* after; // two lines appended, one by one
};

class FoundTail : public LineFileTest, public testing::WithParamInterface<TailCase> {};

TEST_P(FoundTail, NextLinesStartOnALineOfTheirOwn)
{
    writeFile(GetParam().before);
    LineFile file;
    ASSERT_TRUE(file.open(path, O_CREAT));
    ASSERT_TRUE(file.append("x,1\n"));
    ASSERT_TRUE(file.append("y,2\n"));
    EXPECT_EQ(fileContents(path), GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(Tails, FoundTail,
                         testing::Values(TailCase{"empty", "", "x,1\ny,2\n"},
                                         TailCase{"whole_lines", "h\na,0\n", "h\na,0\nx,1\ny,2\n"},
                                         TailCase{"half_a_line", "h\na,0\nb,", "h\na,0\nb,\nx,1\ny,2\n"},
                                         TailCase{"half_of_the_only_line", "h", "h\nx,1\ny,2\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The header goes in front of the first line written to an empty regular
// file, looked at with each write: a file emptied under the writer (logrotate's
// copytruncate) starts with the header again, a torn line found at the
// opening is not ended in a file emptied since.
struct HeaderCase {
    const char* name;
    const char* before;
    bool emptiedAfterOpening;
    const char* after; // two lines appended, one by one, each offered the header
};

class HeaderInFront : public LineFileTest, public testing::WithParamInterface<HeaderCase> {};

TEST_P(HeaderInFront, OnlyWhereTheFileIsEmpty)
{
    writeFile(GetParam().before);
    LineFile file;
    ASSERT_TRUE(file.open(path, O_CREAT));
    if (GetParam().emptiedAfterOpening) {
        ASSERT_EQ(::truncate(path.c_str(), 0), 0);
    }
    ASSERT_TRUE(file.append("x,1\n", "h\n"));
    ASSERT_TRUE(file.append("y,2\n", "h\n"));
    EXPECT_EQ(fileContents(path), GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(Files, HeaderInFront,
                         testing::Values(HeaderCase{"new_file", "", false, "h\nx,1\ny,2\n"},
                                         HeaderCase{"file_with_lines", "h\na,0\n", false, "h\na,0\nx,1\ny,2\n"},
                                         HeaderCase{"emptied_after_opening", "h\na,0\n", true, "h\nx,1\ny,2\n"},
                                         HeaderCase{"torn_then_emptied", "h\na,0\nb,", true, "h\nx,1\ny,2\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LineFileTest, StreamGetsTheHeaderInFrontOfItsFirstLineOnly)
{
    FifoReader reader(folder.file("fifo"));
    ASSERT_TRUE(reader.made());
    LineFile file;
    ASSERT_TRUE(file.open(reader.path(), O_NONBLOCK));
    ASSERT_TRUE(file.append("a,1\n", "h\n"));
    ASSERT_TRUE(file.append("b,2\n", "h\n"));
    EXPECT_EQ(reader.readLines(3), "h\na,1\nb,2\n");
}

// A reader that takes nothing more holds a write only until the stop
// descriptor becomes readable; the write then fails with ECANCELED.
TEST_F(LineFileTest, WriteWaitingForAStalledReaderEndsOnTheStop)
{
    FifoReader reader(folder.file("fifo"));
    ASSERT_TRUE(reader.made());
    int stop[2];
    ASSERT_EQ(::pipe2(stop, O_CLOEXEC), 0);
    LineFile file;
    ASSERT_TRUE(file.open(reader.path(), O_NONBLOCK));
    ASSERT_TRUE(file.waitForRoom(stop[0]));
    // The stop is there from the start: the lines go in while the FIFO has
    // room, and the first that would wait for the reader is not written.
    ASSERT_EQ(::write(stop[1], "s", 1), 1);
    const std::string line = std::string(100, 'x') + '\n';
    std::size_t written = 0;
    while (written < 1000 && file.append(line))
        ++written;
    EXPECT_EQ(errno, ECANCELED);
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, 1000u);
    ::close(stop[0]);
    ::close(stop[1]);
}

// Without its own care the write would raise SIGPIPE, whose default action
// ends this test program.
TEST_F(LineFileTest, StreamWhoseReaderHasGoneFailsWithBrokenPipe)
{
    FifoReader reader(folder.file("fifo"));
    ASSERT_TRUE(reader.made());
    LineFile file;
    ASSERT_TRUE(file.open(reader.path(), O_NONBLOCK));
    ASSERT_TRUE(file.waitForRoom());
    ASSERT_TRUE(file.append("a,1\n"));
    EXPECT_EQ(reader.readLines(1), "a,1\n");
    reader.close();
    EXPECT_FALSE(file.append("b,2\n"));
    EXPECT_EQ(errno, EPIPE);
    sigset_t pending;
    ASSERT_EQ(::sigpending(&pending), 0);
    EXPECT_EQ(::sigismember(&pending, SIGPIPE), 0);
}

} // namespace

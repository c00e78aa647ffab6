// watch's output as a file, a FIFO or an appended standard output: whole
// lines whatever the disk does, forcing and closing that report their
// failures, and no file made for a run whose port does not open. strace
// fails the chosen system calls on the log alone (-P) and shows when the log
// is written and forced; prlimit makes the disk fill in the middle of a line.

#include "cli_process.h"

#include "cli/watch/line_output.h"
#include "modbus/crc16.h"
#include "sim/sim_process.h"
#include "tests/support/fifo_reader.h"
#include "tests/support/file_wait.h"
#include "tests/support/pty_pair.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/threads_refused.h"

#include <gtest/gtest.h>

#include <csignal>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

const std::string kHeader = "time,address,to_c,ta_c,emissivity,verdict,turnaround_ms";

class WatchOutput : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_folder.made()); }

    std::string file(const std::string& name) const { return m_folder.file(name); }

    void startSensor()
    {
        m_sim = std::make_unique<SimProcess>(std::vector<std::string>{"--fixed"});
        ASSERT_TRUE(m_sim->isRunning()) << m_sim->error();
    }

    // watch logging CSV to `output`, `reads` reads back to back.
    std::vector<std::string> watchInto(const std::string& output, int reads) const
    {
        return {"--port", m_sim->portPath(), "watch", "--interval", "0", "--count", std::to_string(reads), "--format",
                "csv",    "--output",        output};
    }

    ScratchFolder m_folder;
    std::unique_ptr<SimProcess> m_sim;
};

void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// `command` with the size of any file it writes limited to `bytes` and
// SIGXFSZ ignored, so that a write past the limit returns short, then fails.
std::vector<std::string> withFileSizeLimit(std::size_t bytes, const std::vector<std::string>& command)
{
    std::vector<std::string> limited{"prlimit", "--fsize=" + std::to_string(bytes), "--", "/bin/sh",
                                     "-c",      "trap '' XFSZ; exec \"$0\" \"$@\""};
    limited.insert(limited.end(), command.begin(), command.end());
    return limited;
}

TEST_F(WatchOutput, LineCutShortByAFullDiskIsTakenBackSoTheNextRunStartsOnANewLine)
{
    startSensor();
    const std::string log = file("log.csv");
    const std::string before = kHeader + "\n2025-03-01T14:05:09.123+01:00,1,,,,timeout: no reply,\n";
    writeFile(log, before);
    ChildProcess full(withFileSizeLimit(before.size() + 20, cliCommand(watchInto(log, 3))));
    const ProcessResult cut = full.finish(20s);
    EXPECT_EQ(cut.status, 1) << cut.err;
    EXPECT_NE(cut.err.find("cannot write: " + std::string(std::strerror(EFBIG))), std::string::npos) << cut.err;
    EXPECT_EQ(fileContents(log), before);

    const ProcessResult next = runCli(watchInto(log, 2));
    ASSERT_EQ(next.status, 0) << next.err;
    const std::vector<std::string> lines = linesOf(fileContents(log));
    ASSERT_EQ(lines.size(), 4u);
    for (std::size_t i = 2; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].substr(29, 3), ",1,") << lines[i];
}

TEST_F(WatchOutput, LogEndingInHalfALineGetsTheNewLinesOnLinesOfTheirOwn)
{
    startSensor();
    const std::string log = file("log.csv");
    writeFile(log, kHeader + "\n2025-03-01T14:05:09.123+01:00,1,25.");
    const ProcessResult run = runCli(watchInto(log, 2));
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = linesOf(fileContents(log));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1], "2025-03-01T14:05:09.123+01:00,1,25.");
    EXPECT_EQ(lines[2].substr(29, 3), ",1,") << lines[2];
}

struct ReportedFailure {
    const char* name;
    const char* injected; // strace's fault injection
    int error;
};

class WatchOutputFailing : public WatchOutput, public testing::WithParamInterface<ReportedFailure> {};

// Where a network file system or a full quota says that a write failed.
TEST_P(WatchOutputFailing, EndsTheRunWithStatus1AndTheCause)
{
    startSensor();
    const std::string log = file("log.csv");
    // LeakSanitizer cannot work under ptrace: a sanitized build's leak check
    // is left out of the traced run.
    std::vector<std::string> command{
        "strace", "-f", "-E", "ASAN_OPTIONS=detect_leaks=0", "-o", "/dev/null",
        "-P",     log,  "-e", "trace=fdatasync,close",       "-e", std::string("inject=") + GetParam().injected};
    for (const std::string& part : cliCommand(watchInto(log, 3)))
        command.push_back(part);
    ChildProcess traced(command);
    const ProcessResult result = traced.finish(20s);
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_NE(result.err.find("cannot write: " + std::string(std::strerror(GetParam().error))), std::string::npos)
        << "strace (scripts/test.sh installs it): " << result.err;
}

INSTANTIATE_TEST_SUITE_P(Failures, WatchOutputFailing,
                         testing::Values(ReportedFailure{"forcing", "fdatasync:error=EIO", EIO},
                                         ReportedFailure{"closing", "close:error=EDQUOT", EDQUOT}),
                         [](const auto& info) { return std::string(info.param.name); });

std::vector<std::uint8_t> withCrc(std::vector<std::uint8_t> frame)
{
    return sealedFrame(std::move(frame));
}

// Two answers at once, then a sensor that says nothing for the whole
// timeout: the lines written before that wait are forced while it lasts, not
// after it.
TEST_F(WatchOutput, LinesAreForcedWhileTheNextReadWaitsForItsAnswer)
{
    PtyPair line;
    const std::string log = file("log.csv");
    const std::string trace = file("trace");
    std::vector<std::string> command{"strace", "-f", "-E", "ASAN_OPTIONS=detect_leaks=0", "-o", trace,
                                     "-P",     log,  "-e", "trace=write,fdatasync"};
    for (const std::string& part : cliCommand({"--port", line.portPath(), "--timeout", "1000", "watch", "--interval",
                                               "0", "--count", "3", "--format", "csv", "--output", log}))
        command.push_back(part);
    ChildProcess traced(command);
    const std::vector<std::uint8_t> answer =
        withCrc({0x01, 0x03, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x5F, 0x09, 0xE6, 0xFF, 0x9C});
    for (int read = 0; read < 2; ++read) {
        ASSERT_EQ(line.readFar(8, 10s).size(), 8u);
        ASSERT_TRUE(line.writeFar(answer));
    }
    const ProcessResult result = traced.finish(20s);
    ASSERT_EQ(result.status, 0) << "strace (scripts/test.sh installs it): " << result.err;

    // W for a write of the log, F for a forcing, in the order they began.
    std::string calls;
    for (const std::string& call : linesOf(fileContents(trace))) {
        if (call.find(" write(") != std::string::npos)
            calls += 'W';
        else if (call.find(" fdatasync(") != std::string::npos)
            calls += 'F';
    }
    // Two lines (the header goes with the first), then the line of the read
    // that timed out.
    const std::size_t afterSecondLine = calls.find('W', calls.find('W') + 1);
    const std::size_t lastLine = calls.find('W', afterSecondLine + 1);
    ASSERT_NE(lastLine, std::string::npos) << calls;
    EXPECT_NE(calls.substr(afterSecondLine, lastLine - afterSecondLine).find('F'), std::string::npos) << calls;
}

// Lines that keep coming, one every 40 ms for about a second: each is forced
// within 100 ms of its writing (with room for strace), not only at the end.
TEST_F(WatchOutput, LinesThatKeepComingAreEachForcedWithinATenthOfASecond)
{
    startSensor();
    const std::string log = file("log.csv");
    const std::string trace = file("trace");
    std::vector<std::string> command{"strace", "-f", "-ttt", "-E", "ASAN_OPTIONS=detect_leaks=0", "-o",
                                     trace,    "-P", log,    "-e", "trace=write,fdatasync"};
    for (const std::string& part : cliCommand({"--port", m_sim->portPath(), "watch", "--interval", "40", "--count",
                                               "25", "--format", "csv", "--output", log}))
        command.push_back(part);
    ChildProcess traced(command);
    const ProcessResult result = traced.finish(30s);
    ASSERT_EQ(result.status, 0) << "strace (scripts/test.sh installs it): " << result.err;

    // The times each write of the log and each forcing began, in seconds.
    std::vector<double> writes, forcings;
    for (const std::string& call : linesOf(fileContents(trace))) {
        std::istringstream fields(call);
        std::string pid;
        double time = 0;
        fields >> pid >> time;
        if (call.find(" write(") != std::string::npos)
            writes.push_back(time);
        else if (call.find(" fdatasync(") != std::string::npos && call.find("resumed") == std::string::npos)
            forcings.push_back(time);
    }
    ASSERT_EQ(writes.size(), 25u) << fileContents(trace);
    for (const double written : writes) {
        const auto forced = std::find_if(forcings.begin(), forcings.end(), [&](double t) { return t >= written; });
        ASSERT_NE(forced, forcings.end()) << "a line never forced:\n" << fileContents(trace);
        EXPECT_LT(*forced - written, 0.1 + 0.15) << "a line forced late:\n" << fileContents(trace);
    }
    // Lines 40 ms apart share forcings, two or three to a forcing.
    EXPECT_LT(forcings.size(), writes.size() / 2) << fileContents(trace);
}

TEST_F(WatchOutput, StandardOutputAppendingToAFileGetsTheHeaderOnlyWhenItIsEmpty)
{
    startSensor();
    const std::string log = file("log.csv");
    for (int run = 0; run < 2; ++run) {
        std::vector<std::string> command{"/bin/sh", "-c", "exec \"$0\" \"$@\" >>'" + log + "'"};
        for (const std::string& part :
             cliCommand({"--port", m_sim->portPath(), "watch", "--interval", "0", "--count", "2", "--format", "csv"}))
            command.push_back(part);
        ChildProcess appending(command);
        const ProcessResult result = appending.finish(20s);
        ASSERT_EQ(result.status, 0) << result.err;
    }
    const std::vector<std::string> lines = linesOf(fileContents(log));
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], kHeader);
    for (std::size_t i = 1; i < lines.size(); ++i)
        EXPECT_NE(lines[i], kHeader);
}

TEST_F(WatchOutput, PortThatDoesNotOpenLeavesNoFileBehind)
{
    const std::string log = file("log.csv");
    const ProcessResult result = runCli({"--port", file("no-such-port"), "watch", "--format", "csv", "--output", log});
    EXPECT_EQ(result.status, 3) << result.err;
    EXPECT_NE(::access(log.c_str(), F_OK), 0);
}

// The lines wait for a reader that takes them late: none is lost.
TEST_F(WatchOutput, FifoWhoseReaderIsSlowGetsEveryLine)
{
    startSensor();
    FifoReader reader(file("fifo"));
    ASSERT_TRUE(reader.made());
    ChildProcess watch(cliCommand(watchInto(reader.path(), 200)));
    ASSERT_TRUE(reader.waitUntilFull(20s));
    const std::string text = reader.readLines(201, 20s);
    const ProcessResult result = watch.finish(20s);
    EXPECT_EQ(result.status, 0) << result.err;
    const std::vector<std::string> lines = linesOf(text);
    ASSERT_EQ(lines.size(), 201u);
    EXPECT_EQ(lines[0], kHeader);
    EXPECT_TRUE(reader.writersGone());
}

// logrotate's copytruncate copies the log and empties it under watch, which
// keeps writing at its end: the next line gets the header in front, as in a
// new log, and the header comes nowhere else.
TEST_F(WatchOutput, LogEmptiedByCopytruncateStartsWithTheHeaderAgain)
{
    startSensor();
    // There from the start, to be watched for lines.
    const std::string log = file("log.csv");
    writeFile(log, "");
    ChildProcess watch(
        cliCommand({"--port", m_sim->portPath(), "watch", "--interval", "20", "--format", "csv", "--output", log}));
    const auto lineCount = [](std::size_t count) {
        return [count](const std::string& text) { return linesOf(text).size() >= count; };
    };
    ASSERT_TRUE(waitForFile(log, lineCount(3), 20s));
    ASSERT_EQ(::truncate(log.c_str(), 0), 0);
    ASSERT_TRUE(waitForFile(log, lineCount(3), 20s));
    watch.signal(SIGTERM);
    const ProcessResult result = watch.finish(20s);
    EXPECT_EQ(result.status, 0) << result.err;
    const std::vector<std::string> lines = linesOf(fileContents(log));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], kHeader);
    for (std::size_t i = 1; i < lines.size(); ++i)
        EXPECT_NE(lines[i], kHeader) << "line " << i;
}

// Whether the process `pid` waits in a write(2), or in a poll without a
// timeout (a wait for room beside the stop; glibc's poll() is ppoll(2) with
// no time given), as /proc shows its system call: every other wait of watch
// has a deadline.
bool waitingToWrite(pid_t pid)
{
    std::istringstream call(fileContents("/proc/" + std::to_string(pid) + "/syscall"));
    long number = -1;
    std::string fds;
    std::string count;
    std::string timeout;
    call >> number >> fds >> count >> timeout;
    return number == SYS_write || (number == SYS_ppoll && timeout == "0x0") ||
           (number == SYS_poll && (timeout == "0xffffffff" || timeout == "0xffffffffffffffff"));
}

bool waitUntilWaitingToWrite(pid_t pid, std::chrono::milliseconds deadline)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!waitingToWrite(pid)) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        pollfd none{-1, 0, 0};
        ::poll(&none, 1, 5);
    }
    return true;
}

// A reader that takes nothing more, on a FIFO named by --output or on
// standard output, does not hold a stop: watch ends at once with status 0,
// saying which line it could not write.
struct StalledReaderCase {
    const char* name;
    bool standardOutput;
};

class WatchOutputStalledReader : public WatchOutput, public testing::WithParamInterface<StalledReaderCase> {};

TEST_P(WatchOutputStalledReader, StopEndsTheWaitingWrite)
{
    startSensor();
    FifoReader reader(file("fifo"));
    ASSERT_TRUE(reader.made());
    const std::vector<std::string> cli = cliCommand(
        {"--port", m_sim->portPath(), "watch", "--interval", "0", "--format", "csv", "--output", reader.path()});
    std::vector<std::string> command = cli;
    if (GetParam().standardOutput) {
        command = {"/bin/sh", "-c", "exec \"$0\" \"$@\" >'" + reader.path() + "'"};
        command.insert(command.end(), cli.begin(), cli.end() - 2);
    }
    ChildProcess watch(command);
    ASSERT_TRUE(reader.waitUntilFull(20s));
    ASSERT_TRUE(waitUntilWaitingToWrite(watch.pid(), 20s));
    watch.signal(SIGTERM);
    // A stop ends watch within 3 s, long before a service manager's SIGKILL.
    const ProcessResult result = watch.finish(3s);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find("1 line not written"), std::string::npos) << result.err;
    // What went in are whole lines, the header first.
    const std::string text = reader.readLines(1000000, 1s);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(linesOf(text)[0], kHeader);
}

INSTANTIATE_TEST_SUITE_P(Outputs, WatchOutputStalledReader,
                         testing::Values(StalledReaderCase{"output_fifo", false},
                                         StalledReaderCase{"standard_output_fifo", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The first line to a regular file starts the thread that forces it; a
// thread that cannot be made fails that line with the system's reason.
TEST_F(WatchOutput, ForcingThatCannotStartFailsTheLine)
{
    LineOutput output;
    std::string failure;
    ASSERT_TRUE(output.openFile(file("log.csv"), failure)) << failure;
    {
        const ThreadsRefused refused;
        ASSERT_TRUE(refused.refusing());
        EXPECT_FALSE(output.writeLine("a,1"));
        EXPECT_EQ(errno, EAGAIN);
    }
    EXPECT_TRUE(output.writeLine("b,2"));
    EXPECT_TRUE(output.finish());
    EXPECT_EQ(fileContents(file("log.csv")), "a,1\nb,2\n");
}

} // namespace

// watch: its CSV and JSON lines as a spreadsheet or a script reads them
// (python3's csv and json modules), and a stop in the middle of a log: by a
// signal, or by the reader of its output going away; a port lost in the
// middle does not stop it.

#include "cli_process.h"

#include "sim/sim_process.h"
#include "tests/support/exclusive_flag.h"
#include "tests/support/file_wait.h"
#include "tests/support/scratch_folder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Reads a log back with python3's own parsers and prints, for each record,
// "verdict|to_c|ta_c|emissivity|turnaround" with the values as the parser
// typed them. It fails (exit 1) on a record with a field missing or extra,
// a time that is not ISO 8601 with milliseconds and offset, or an address
// that is not 1.
const char* const kReader = R"(
import csv, json, re, sys
path, form = sys.argv[1], sys.argv[2]
names = ["time", "address", "to_c", "ta_c", "emissivity", "verdict", "turnaround_ms"]
with open(path, newline="") as log:
    if form == "csv":
        reader = csv.reader(log)
        if next(reader) != names:
            sys.exit("bad header")
        records = [dict(zip(names, row)) for row in reader if len(row) == len(names) or sys.exit("bad row %r" % row)]
    else:
        records = [json.loads(line) for line in log]
for record in records:
    if list(record) != names:
        sys.exit("bad fields %r" % record)
    if not re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d", record["time"]):
        sys.exit("bad time %r" % record["time"])
    if int(record["address"]) != 1:
        sys.exit("bad address")
    def value(name):
        v = record[name]
        if form == "csv":
            return "" if v == "" else repr(float(v))
        return "" if v is None else repr(float(v))
    print("|".join([record["verdict"], value("to_c"), value("ta_c"), value("emissivity"), value("turnaround_ms")]))
)";

struct LogRecord {
    std::string verdict, to, ta, emissivity;
    bool hasTurnaround;
};

std::vector<LogRecord> readBack(const std::string& path, const char* form)
{
    ChildProcess python({"python3", "-c", kReader, path, form});
    const ProcessResult result = python.finish(20s);
    EXPECT_EQ(result.status, 0) << "python3 (scripts/test.sh installs it): " << result.err;
    std::vector<LogRecord> records;
    for (const std::string& line : linesOf(result.out)) {
        std::vector<std::string> fields;
        std::stringstream split(line);
        for (std::string field; std::getline(split, field, '|');)
            fields.push_back(field);
        fields.resize(5);
        records.push_back({fields[0], fields[1], fields[2], fields[3], !fields[4].empty()});
    }
    return records;
}

class WatchLog : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_folder.made()); }

    std::string file(const std::string& name) const { return m_folder.file(name); }

    void start(const std::vector<std::string>& arguments)
    {
        m_sim = std::make_unique<SimProcess>(arguments);
        ASSERT_TRUE(m_sim->isRunning()) << m_sim->error();
    }

    ScratchFolder m_folder;
    std::unique_ptr<SimProcess> m_sim;
};

TEST_F(WatchLog, CsvAndJsonLinesReadBackAlike)
{
    // Every third answer corrupted: good records carry values, bad ones none.
    start({"--fixed", "--to", "25.34", "--ta", "-1", "--emissivity", "95", "--bad-crc", "3"});
    for (const char* form : {"csv", "jsonl"}) {
        SCOPED_TRACE(form);
        const std::string log = file(std::string("log.") + form);
        const ProcessResult run = runCli({"--port", m_sim->portPath(), "watch", "--interval", "0", "--count", "9",
                                          "--format", form, "--output", log});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "");
        const std::vector<LogRecord> records = readBack(log, form);
        ASSERT_EQ(records.size(), 9u);
        int good = 0;
        for (const LogRecord& record : records) {
            if (record.verdict == "ok") {
                ++good;
                EXPECT_EQ(record.to, "25.34");
                EXPECT_EQ(record.ta, "-1.0");
                EXPECT_EQ(record.emissivity, "95.0");
            } else {
                EXPECT_EQ(record.verdict, "crc-error");
                EXPECT_EQ(record.to + record.ta + record.emissivity, "");
            }
            EXPECT_TRUE(record.hasTurnaround);
        }
        EXPECT_EQ(good, 6);
        EXPECT_NE(run.err.find("reads 9: ok 6, crc-error 3\n"), std::string::npos) << run.err;
    }
}

TEST_F(WatchLog, AppendsAndWritesTheCsvHeaderOnlyToANewFile)
{
    start({"--fixed", "--silent"});
    const std::string log = file("log.csv");
    for (int run = 0; run < 2; ++run) {
        const ProcessResult result = runCli({"--port", m_sim->portPath(), "--timeout", "20", "watch", "--interval", "0",
                                             "--count", "2", "--format", "csv", "--output", log});
        ASSERT_EQ(result.status, 0) << result.err;
    }
    const std::vector<std::string> lines = linesOf(fileContents(log));
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "time,address,to_c,ta_c,emissivity,verdict,turnaround_ms");
    for (std::size_t i = 1; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].substr(29), ",1,,,,timeout: no reply,") << lines[i];
}

// Whether `text` holds at least `count` copies of `part`.
bool holds(const std::string& text, const std::string& part, std::size_t count)
{
    std::size_t found = 0;
    for (std::size_t at = text.find(part); at != std::string::npos && found < count; at = text.find(part, at + 1))
        ++found;
    return found >= count;
}

// watch logging CSV back to back into `log`, made anew and empty, once it
// has written `lines` lines; null if it did not get that far in time.
std::unique_ptr<ChildProcess> startLogging(const std::string& port, const std::string& log, std::size_t lines)
{
    std::ofstream(log).flush();
    auto watch = std::make_unique<ChildProcess>(
        cliCommand({"--port", port, "watch", "--interval", "0", "--format", "csv", "--output", log}));
    if (!watch->started() || !waitForFile(
                                 log, [&](const std::string& text) { return holds(text, "\n", lines); }, 20s))
        return nullptr;
    return watch;
}

struct StopCase {
    const char* name;
    int signal;
    std::vector<std::string> simOptions;
};

class WatchStopped : public WatchLog, public testing::WithParamInterface<StopCase> {};

TEST_P(WatchStopped, SummarisesExitsCleanlyAndLeavesWholeLines)
{
    std::vector<std::string> simOptions{"--fixed", "--to", "25.34", "--ta", "-1"};
    simOptions.insert(simOptions.end(), GetParam().simOptions.begin(), GetParam().simOptions.end());
    start(simOptions);
    const std::string log = file("log.csv");
    const std::unique_ptr<ChildProcess> watch = startLogging(m_sim->portPath(), log, 20);
    ASSERT_TRUE(watch);
    watch->signal(GetParam().signal);
    const ProcessResult result = watch->finish(20s);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_FALSE(result.timedOut);

    const std::string text = fileContents(log);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n') << "the log ends in the middle of a line";
    const std::vector<LogRecord> records = readBack(log, "csv");
    for (const LogRecord& record : records)
        ASSERT_EQ(record.verdict, "ok");
    // The summary counts exactly the lines written: a read dropped at the
    // stop is in neither.
    const std::string expected = "reads " + std::to_string(records.size()) + ": ok " + std::to_string(records.size());
    EXPECT_EQ(result.err.rfind(expected + "\n", 0), 0u) << result.err;
    EXPECT_NE(result.err.find("\nturnaround min "), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(", median "), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(", p99 "), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(", max "), std::string::npos) << result.err;
    // Released: the simulator keeps the terminal open, so a flag left set
    // would keep every later opener out.
    EXPECT_EQ(exclusiveFlag(m_sim->portPath()), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, WatchStopped,
    testing::Values(StopCase{"ctrl_c_between_quick_answers", SIGINT, {}},
                    StopCase{"sigterm_between_quick_answers", SIGTERM, {}},
                    StopCase{"session_closed_between_quick_answers", SIGHUP, {}},
                    StopCase{"ctrl_c_while_an_answer_is_on_its_way", SIGINT, {"--split", "1:5"}},
                    StopCase{"session_closed_while_an_answer_is_on_its_way", SIGHUP, {"--split", "1:5"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WatchLog, ReaderThatEndsEndsTheOutputAsAStopDoes)
{
    start({"--fixed"});
    // As a shell runs `watch | head -2`, with watch's exit status said after
    // its summary.
    std::vector<std::string> pipeline{"sh", "-c", "{ \"$@\"; echo \"status $?\" >&2; } | head -2", "sh"};
    for (const std::string& part : cliCommand({"--port", m_sim->portPath(), "watch", "--interval", "0"}))
        pipeline.push_back(part);
    ChildProcess shell(pipeline);
    ASSERT_TRUE(shell.started());
    const ProcessResult result = shell.finish(20s);
    ASSERT_FALSE(result.timedOut);

    EXPECT_EQ(linesOf(result.out).size(), 2u) << result.out;
    const std::vector<std::string> err = linesOf(result.err);
    ASSERT_EQ(err.size(), 3u) << result.err;
    EXPECT_EQ(err[0].rfind("reads ", 0), 0u) << result.err;
    EXPECT_EQ(err[1].rfind("turnaround min ", 0), 0u) << result.err;
    EXPECT_EQ(err[2], "status 0");
    EXPECT_EQ(exclusiveFlag(m_sim->portPath()), 0);
}

TEST_F(WatchLog, PortLostInTheMiddleGoesOnWithPortLostLinesUntilStopped)
{
    // Through a link, which goes with the simulator: the pseudo-terminal's
    // own name is soon given to another test's, which watch would open.
    start({"--fixed", "--link", file("sensor")});
    const std::string port = m_sim->portPath();
    const std::string log = file("log.csv");
    const std::unique_ptr<ChildProcess> watch = startLogging(port, log, 10);
    ASSERT_TRUE(watch);
    // The simulator's end of the pseudo-terminal goes for good: the port
    // hangs up, as a USB adapter pulled out does.
    m_sim->stop();
    // Back to back, a line comes with each try to open the port again.
    ASSERT_TRUE(waitForFile(
        log, [](const std::string& text) { return holds(text, ",1,,,,port lost,\n", 2); }, 20s));
    watch->signal(SIGTERM);
    const ProcessResult result = watch->finish(20s);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.status, 0) << result.err;
    const std::vector<std::string> err = linesOf(result.err);
    ASSERT_EQ(err.size(), 3u) << result.err;
    EXPECT_EQ(err[0], "thermo-rtu-cli: " + port +
                          ": port lost (unplugged, or its far end closed); opening it again at growing intervals");
    EXPECT_EQ(err[1].rfind("reads ", 0), 0u) << err[1];
    EXPECT_NE(err[1].find("; not read: port lost "), std::string::npos) << err[1];
    const std::string text = fileContents(log);
    EXPECT_EQ(text.back(), '\n') << "the log ends in the middle of a line";
}

TEST_F(WatchLog, OutputThatCannotBeWrittenEndsWithStatus1)
{
    start({"--fixed"});
    // /dev/full opens for appending and fails every write with "no space".
    const ProcessResult result =
        runCli({"--port", m_sim->portPath(), "watch", "--count", "3", "--format", "csv", "--output", "/dev/full"});
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_NE(result.err.find("cannot write: No space left on device"), std::string::npos) << result.err;
}

} // namespace

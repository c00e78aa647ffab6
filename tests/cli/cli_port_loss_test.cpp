// watch when its port goes away in use, as an unplugged USB adapter's does:
// it says so once, writes a "port lost" line for every read it cannot make,
// opens the port again by its name (a link followed anew) and goes on; only
// its count or a signal ends it.

#include "cli_process.h"
#include "watch_records.h"

#include "sim/sim_process.h"
#include "tests/support/file_wait.h"
#include "tests/support/scratch_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Two sensors behind a link that follows the simulator's pseudo-terminal,
// as /dev/serial/by-id follows an adapter.
class PortLoss : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.made());
        m_link = m_folder.file("sensors");
        m_sim = std::make_unique<SimProcess>(std::vector<std::string>{"--fixed", "--address", "1,2", "--link", m_link});
        ASSERT_TRUE(m_sim->isRunning()) << m_sim->error();
    }

    std::vector<std::string> watchCommand(const std::vector<std::string>& options) const
    {
        std::vector<std::string> command{"--port", m_link,       "--address", "1,2",      "--timeout", "100",
                                         "watch",  "--interval", "100",       "--format", "csv"};
        command.insert(command.end(), options.begin(), options.end());
        return cliCommand(command);
    }

    ScratchFolder m_folder;
    std::string m_link;
    std::unique_ptr<SimProcess> m_sim;
};

// Whether the log holds `count` lines of sensor 2 with `verdict` after its
// first `from` bytes.
bool sensor2Has(const std::string& log, std::size_t from, const std::string& verdict, std::size_t count)
{
    const std::vector<WatchRecord> records =
        recordsOf(watchRecords("\n" + log.substr(std::min(from, log.size()))), "2");
    return static_cast<std::size_t>(std::count_if(records.begin(), records.end(), [&](const WatchRecord& record) {
               return record.verdict == verdict;
           })) >= count;
}

TEST_F(PortLoss, PortThatComesBackBehindItsLinkIsReadAgain)
{
    const std::string log = m_folder.file("log.csv");
    std::ofstream(log).flush();
    ChildProcess watch(watchCommand({"--output", log}));
    ASSERT_TRUE(watch.started());
    const auto waitFor = [&](const std::string& verdict, std::size_t count) {
        const std::size_t from = fileContents(log).size();
        return waitForFile(
            log, [&](const std::string& text) { return sensor2Has(text, from, verdict, count); }, 20s);
    };
    ASSERT_TRUE(waitFor("ok", 2));
    ASSERT_TRUE(m_sim->control("vanish-port")) << m_sim->error();
    ASSERT_TRUE(waitFor("port lost", 5));
    ASSERT_TRUE(m_sim->control("restore-port")) << m_sim->error();
    ASSERT_TRUE(waitFor("ok", 2));
    watch.signal(SIGTERM);
    const ProcessResult result = watch.finish(20s);
    EXPECT_EQ(result.status, 0) << result.err;

    // Every round still has its two lines, a lost read's without values; the
    // gap lies between the good reads, in one piece.
    const std::vector<WatchRecord> records = watchRecords(fileContents(log));
    ASSERT_EQ(records.size() % 2, 0u);
    std::string verdicts;
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].address, i % 2 == 0 ? "1" : "2");
        if (records[i].verdict == "port lost") {
            EXPECT_EQ(records[i].to + records[i].ta + records[i].emissivity + records[i].turnaround, "");
            if (verdicts.empty() || verdicts.back() != 'L')
                verdicts += 'L';
        } else {
            EXPECT_EQ(records[i].verdict, "ok");
            if (verdicts.empty() || verdicts.back() != 'k')
                verdicts += 'k';
        }
    }
    EXPECT_EQ(verdicts, "kLk");

    const std::vector<std::string> err = linesOf(result.err);
    ASSERT_EQ(err.size(), 6u) << result.err;
    EXPECT_EQ(err[0], "thermo-rtu-cli: " + m_link +
                          ": port lost (unplugged, or its far end closed); opening it again at growing intervals");
    EXPECT_EQ(err[1].rfind("thermo-rtu-cli: " + m_link + " (" + std::filesystem::canonical(m_link).string() +
                               "): open again, after ",
                           0),
              0u)
        << err[1];
    EXPECT_NE(err[2].find("; not read: port lost "), std::string::npos) << err[2];
}

TEST_F(PortLoss, PortGoneForGoodEndsAtTheCountWithStatus0)
{
    ChildProcess watch(watchCommand({"--count", "12"}));
    ASSERT_TRUE(watch.started());
    ASSERT_TRUE(watch.waitForOutput(",2,", 20s));
    ASSERT_TRUE(m_sim->control("vanish-port")) << m_sim->error();
    const ProcessResult result = watch.finish(20s);
    EXPECT_EQ(result.status, 0) << result.err;
    const std::vector<WatchRecord> records = watchRecords(result.out);
    ASSERT_EQ(records.size(), 24u) << result.out;
    EXPECT_EQ(records.front().verdict, "ok");
    EXPECT_EQ(records.back().verdict, "port lost");
}

} // namespace

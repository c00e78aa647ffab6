// thermo-rtu-cli's watch against a device that misbehaves in every way the
// table knows: each read's line says what the window's record says of it.

#include "tests/cli/cli_process.h"
#include "tests/support/misbehaving_answers.h"
#include "tests/support/pty_pair.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// The verdict and values of a CSV line:
// time,address,to_c,ta_c,emissivity,verdict,turnaround_ms.
JudgedRead judgedRead(const std::string& line)
{
    std::vector<std::string> fields;
    std::stringstream text(line);
    for (std::string field; std::getline(text, field, ',');)
        fields.push_back(field);
    if (fields.size() < 6)
        return {"not a record line: " + line, "", "", ""};
    return {fields[5], fields[2], fields[3], fields[4]};
}

class WatchAgainstAMisbehavingDevice : public testing::TestWithParam<MisbehaviourCase> {};

TEST_P(WatchAgainstAMisbehavingDevice, JudgesEachReadOnce)
{
    const MisbehaviourCase& c = GetParam();
    PtyPair line;
    ScriptedDevice device(line, c.answers);
    const ProcessResult result =
        runCli({"--port", line.portPath(), "--address", "1", "--timeout", "1000", "watch", "--interval", "300",
                "--count", std::to_string(c.judged.size()), "--format", "csv"});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::vector<std::string> lines = linesOf(result.out);
    ASSERT_EQ(lines.size(), c.judged.size() + 1) << result.out;
    for (std::size_t i = 0; i < c.judged.size(); ++i)
        EXPECT_EQ(describe(judgedRead(lines[i + 1])), describe(c.judged[i])) << "read " << i + 1;
    EXPECT_EQ(device.requestsHeard(), static_cast<int>(c.judged.size()));
}

INSTANTIATE_TEST_SUITE_P(Answers, WatchAgainstAMisbehavingDevice, testing::ValuesIn(misbehaviourCases()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

// The alert rules the README offers, run by Prometheus's own rule tester
// (promtool, Debian's prometheus) on made-up series: a silent sensor, and
// watch itself gone, which leaves no sensor to be silent.

#include "tests/support/child_process.h"
#include "tests/support/scratch_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

using namespace std::chrono_literals;

// The README's rules.yml, as an operator would copy it.
std::string readmeRules()
{
    const std::string readme = fileContents(THERMO_SOURCE_DIR "/README.md");
    const std::size_t start = readme.find("# rules.yml\n");
    // If the marker was not found, start is npos and this search gives npos too, so no separate
    // check is needed before it.
    const std::size_t end = readme.find("```", start);
    // Runs from the marker line, which is itself a YAML comment, up to the closing fence. An empty
    // result means the README no longer has the block in this shape, and the test stops on it.
    return start == std::string::npos || end == std::string::npos ? std::string() : readme.substr(start, end - start);
}

TEST(ReadmeAlertRules, FireForASilentSensorAndForWatchGone)
{
    ScratchFolder folder;
    const std::string rules = readmeRules();
    ASSERT_FALSE(rules.empty());
    // The temporary stream closes at the end of the statement, so the file is complete on disk
    // before promtool starts.
    std::ofstream(folder.file("rules.yml")) << rules;
    // promtool looks up rule_files relative to the test file, so both must be in the same folder.
    // Four values one minute apart fall at 0 to 3 minutes, and evaluating at 3m leaves the
    // one-minute condition well behind. In the last case no series of the job exists, so the
    // expected alert has a job label but no instance.
    std::ofstream(folder.file("test.yml")) << R"(rule_files: [rules.yml]
evaluation_interval: 1m
tests:
  # Scraped, one sensor silent.
  - interval: 1m
    input_series:
      - series: 'up{job="thermo-rtu", instance="plant-pc:10502"}'
        values: '1 1 1 1'
      - series: 'thermo_rtu_up{job="thermo-rtu", instance="plant-pc:10502", address="1", sensor="kiln"}'
        values: '0 0 0 0'
    alert_rule_test:
      - eval_time: 3m
        alertname: SensorSilent
        exp_alerts:
          - exp_labels: {job: thermo-rtu, instance: "plant-pc:10502", address: "1", sensor: kiln}
            exp_annotations:
              summary: "Sensor kiln (address 1) has not answered for a minute"
      - eval_time: 3m
        alertname: WatchGone
        exp_alerts: []
  # Stopped: the target is there, its scrapes fail, no sensor is left.
  - interval: 1m
    input_series:
      - series: 'up{job="thermo-rtu", instance="plant-pc:10502"}'
        values: '0 0 0 0'
    alert_rule_test:
      - eval_time: 3m
        alertname: WatchGone
        exp_alerts:
          - exp_labels: {job: thermo-rtu, instance: "plant-pc:10502"}
            exp_annotations:
              summary: "thermo-rtu's watch has given no metrics for a minute"
  # Never scraped at all.
  - interval: 1m
    input_series:
      - series: 'up{job="node", instance="plant-pc:9100"}'
        values: '1 1 1 1'
    alert_rule_test:
      - eval_time: 3m
        alertname: WatchGone
        exp_alerts:
          - exp_labels: {job: thermo-rtu}
            exp_annotations:
              summary: "thermo-rtu's watch has given no metrics for a minute"
)";
    // promtool exits with a status other than 0 if an expected alert is missing, an extra one
    // fires, or a label or annotation differs.
    const ProcessResult run = ChildProcess({"promtool", "test", "rules", folder.file("test.yml")}).finish(30s);
    // The rules are printed as well, since they were cut from the README and a failure may lie in
    // that text.
    EXPECT_EQ(run.status, 0) << run.out << run.err << "\nrules:\n" << rules;
}

} // namespace

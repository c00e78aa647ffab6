// Options from a config file (--config FILE), as the service gives them: one
// a line without the dashes, with comments, the command line winning; and
// the service's own command line and the config shipped as an example, run
// against simulated sensors.

#include "cli_process.h"
#include "watch_records.h"

#include "cli/cli_options.h"
#include "sim/sim_process.h"
#include "tests/support/file_wait.h"
#include "tests/support/scratch_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

class ConfigFile : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_folder.made()); }

    void write(const std::string& text) { std::ofstream(m_path) << text; }

    CliOptions parse(std::vector<std::string> arguments) const
    {
        arguments.insert(arguments.begin(), {"--config", m_path});
        return parseCliOptions(arguments);
    }

    ScratchFolder m_folder;
    const std::string m_path = m_folder.file("watch.conf");
};

TEST_F(ConfigFile, GivesTheOptionsTheCommandLineDoesNot)
{
    write("# the kiln's line\n"
          "port /dev/serial/by-id/usb-kiln\n"
          "\n"
          "  baud=19200  \n"
          "address 1-3   # three sensors\n"
          "sensor 1=kiln\r\n"
          "sensor = 3=store\n"
          "interval\t500\n"
          "output /var/log/kiln#1.csv\n"
          "format csv");
    const CliOptions options = parse({"watch"});
    EXPECT_EQ(options.port, "/dev/serial/by-id/usb-kiln");
    EXPECT_EQ(options.line.baud, 19200);
    EXPECT_EQ(options.sensors, (std::vector<WatchedSensor>{{1, "kiln"}, {2, ""}, {3, "store"}}));
    EXPECT_EQ(options.interval, 500ms);
    EXPECT_EQ(options.output, "/var/log/kiln#1.csv");
    EXPECT_EQ(options.format, RecordFormat::Csv);
    EXPECT_EQ(options.timeout, 1000ms);
}

// A real RS-485 adapter's options, from the file as from the command line.
TEST_F(ConfigFile, GivesTheLinesAdapterOptions)
{
    write("port /dev/ttyS1\n"
          "echo auto\n"
          "rs485\n"
          "rs485-delays 1,2\n"
          "low-latency\n");
    const CliOptions options = parse({"read"});
    EXPECT_EQ(options.echo, LineEcho::Auto);
    EXPECT_EQ(options.portModes.rs485, (Rs485Mode{1ms, 2ms}));
    EXPECT_TRUE(options.portModes.lowLatency);
    EXPECT_EQ(parse({"--echo", "on", "watch"}).echo, LineEcho::On);

    const CliOptions plain = parseCliOptions({"--port", "ttyS1", "read"});
    EXPECT_EQ(plain.echo, LineEcho::Off);
    EXPECT_FALSE(plain.portModes.rs485);
    EXPECT_FALSE(plain.portModes.lowLatency);
}

TEST_F(ConfigFile, CommandLineWinsAnOptionWithEveryValueOfIt)
{
    write("port /dev/ttyUSB0\naddress 1-3\nsensor 1=kiln\nsensor 2=dryer\ninterval 500\n");
    const CliOptions options = parse({"--interval", "200", "--port=/dev/ttyUSB1", "watch", "--sensor", "3=store"});
    EXPECT_EQ(options.port, "/dev/ttyUSB1");
    EXPECT_EQ(options.interval, 200ms);
    EXPECT_EQ(options.sensors, (std::vector<WatchedSensor>{{1, ""}, {2, ""}, {3, "store"}}));
}

// As Notepad saves it: a byte order mark in front, CRLF line ends.
TEST_F(ConfigFile, WrittenOnWindowsReadsTheSame)
{
    write("\xEF\xBB\xBFport /dev/ttyUSB0\r\naddress 1-2\r\n");
    const CliOptions options = parse({"watch"});
    EXPECT_EQ(options.port, "/dev/ttyUSB0");
    EXPECT_EQ(options.sensors, (std::vector<WatchedSensor>{{1, ""}, {2, ""}}));
}

// The service gives its instance's name on the command line; a config run
// by hand may name one.
TEST_F(ConfigFile, AnInstanceEntersTheBaseTopicAndTheCommandLineWins)
{
    write("port /dev/ttyUSB0\ninstance line2\nmqtt mqtt://127.0.0.1\n");
    const CliOptions byFile = parse({"watch"});
    EXPECT_EQ(byFile.instance, "line2");
    ASSERT_TRUE(byFile.mqtt);
    EXPECT_EQ(byFile.mqtt->baseTopic, "thermo-rtu/line2");
    const CliOptions byCommandLine = parse({"watch", "--instance", "kiln"});
    EXPECT_EQ(byCommandLine.mqtt->baseTopic, "thermo-rtu/kiln");
    // A base given outright is taken as it is.
    EXPECT_EQ(parse({"watch", "--mqtt-topic", "plant/kiln"}).mqtt->baseTopic, "plant/kiln");
}

// serve's options, and watch's way of serving the same clients, as a
// service's config gives them.
TEST_F(ConfigFile, GivesTheServersOptions)
{
    write("port /dev/ttyUSB0\nlisten 1502\nlisten-rtu 0.0.0.0:1503\naddresses 1-3\nclient-idle 5\nmax-clients 4\n");
    const CliOptions serve = parse({"serve"});
    ASSERT_TRUE(serve.server);
    EXPECT_EQ(serve.server->modbusTcp, (ListenAddress{"127.0.0.1", 1502}));
    EXPECT_EQ(serve.server->rtuOverTcp, (ListenAddress{"0.0.0.0", 1503}));
    EXPECT_EQ(serve.server->addresses, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(serve.server->clientIdle, 5s);
    EXPECT_EQ(serve.server->maxClients, 4u);

    write("port /dev/ttyUSB0\naddress 1\nserve [::1]:1502\n");
    const CliOptions watch = parse({"watch"});
    ASSERT_TRUE(watch.server);
    EXPECT_EQ(watch.server->modbusTcp, (ListenAddress{"::1", 1502}));
    EXPECT_FALSE(watch.server->rtuOverTcp);
    EXPECT_EQ(watch.server->clientIdle, 60s);
    EXPECT_EQ(watch.server->maxClients, 16u);

    write("port /dev/ttyUSB0\n");
    EXPECT_FALSE(parse({"watch"}).server);
}

struct RefusedConfig {
    const char* name;
    std::string text;
    // FILE stands for the file's path.
    std::string message;
};

class ConfigRefused : public ConfigFile, public testing::WithParamInterface<RefusedConfig> {};

TEST_P(ConfigRefused, NamingTheLine)
{
    write(GetParam().text);
    std::string expected = GetParam().message;
    expected.replace(expected.find("FILE"), 4, m_path);
    try {
        parse({"watch"});
        ADD_FAILURE() << "accepted";
    } catch (const UsageError& error) {
        EXPECT_EQ(error.what(), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, ConfigRefused,
    testing::Values(RefusedConfig{"unknown_option", "prot /dev/ttyUSB0\n", "FILE line 1: unknown option 'prot'"},
                    RefusedConfig{"option_with_its_dashes", "port /dev/ttyUSB0\n--baud 9600\n",
                                  "FILE line 2: '--baud': options go without their dashes here"},
                    RefusedConfig{"value_missing", "port /dev/ttyUSB0\ninterval\n",
                                  "--interval (FILE line 2): needs a value"},
                    RefusedConfig{"flag_with_a_value", "first yes\n", "--first (FILE line 1): takes no value"},
                    RefusedConfig{"config_within_a_config", "config other.conf\n",
                                  "FILE line 1: 'config' belongs on the command line"},
                    RefusedConfig{"bad_value_named_with_its_line", "port /dev/ttyUSB0\n\n# the round\ninterval soon\n",
                                  "--interval (FILE line 4): 'soon' is not a number"},
                    RefusedConfig{"option_of_another_command", "port /dev/ttyUSB0\nstart 2\n",
                                  "--start (FILE line 2): not an option of watch"},
                    RefusedConfig{"instance_with_a_dot", "port /dev/ttyUSB0\ninstance kiln.2\n",
                                  "--instance (FILE line 2): 'kiln.2' is not a name (letters, digits, '_' and '-')"},
                    RefusedConfig{"bad_sensor_name", "port /dev/ttyUSB0\nsensor 1=big kiln\n",
                                  "--sensor (FILE line 2): 'big kiln' is not a name (letters, digits, '_' and '-')"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConfigFile, ThatIsNotThereIsAUsageError)
{
    try {
        parse({"watch"});
        ADD_FAILURE() << "accepted";
    } catch (const UsageError& error) {
        EXPECT_EQ(error.what(), "--config: " + m_path + ": No such file or directory");
    }
}

// The example the package ships, with the port of the simulated sensors
// given on the command line.
TEST(ShippedConfig, ReadsItsThreeNamedSensors)
{
    SimProcess sim({"--fixed", "--address", "1-3"});
    ASSERT_TRUE(sim.isRunning()) << sim.error();
    const ProcessResult run = runCli({"--config", THERMO_PACKAGING_DIR "/thermo-rtu-watch.conf", "--port",
                                      sim.portPath(), "watch", "--count", "1", "--format", "jsonl"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = linesOf(run.out);
    ASSERT_EQ(lines.size(), 3u) << run.out;
    EXPECT_NE(lines[0].find("\"address\":1,"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("\"verdict\":\"ok\""), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("\"sensor\":\"kiln\""), std::string::npos) << lines[0];
    EXPECT_NE(lines[2].find("\"sensor\":\"store\""), std::string::npos) << lines[2];
}

// The service's ExecStart, its words with the paths of this test put in:
// the program built here, the config folder and the state folder.
std::vector<std::string> serviceCommand(const ScratchFolder& folder, const std::string& instance)
{
    std::ifstream unit(THERMO_PACKAGING_DIR "/thermo-rtu-watch@.service");
    std::string line;
    while (std::getline(unit, line) && line.rfind("ExecStart=", 0) != 0) {
    }
    std::vector<std::string> words;
    std::istringstream split(line.substr(line.find('=') + 1));
    for (std::string word; split >> word;) {
        const auto replace = [&](const std::string& from, const std::string& to) {
            for (std::size_t at = word.find(from); at != std::string::npos; at = word.find(from, at + to.size()))
                word.replace(at, from.size(), to);
        };
        replace("/usr/bin/thermo-rtu-cli", THERMO_RTU_CLI_PATH);
        replace("/etc/thermo-rtu/", folder.file("etc") + "/");
        replace("%S", folder.file("state"));
        replace("%i", instance);
        words.push_back(word);
    }
    return words;
}

TEST(Service, RunsWatchWithItsConfigAndLogsCsvInItsStateFolderUntilStopped)
{
    SimProcess sim({"--fixed", "--address", "1-2"});
    ASSERT_TRUE(sim.isRunning()) << sim.error();
    ScratchFolder folder;
    std::filesystem::create_directories(folder.file("etc"));
    // systemd makes the state folder (StateDirectory=).
    std::filesystem::create_directories(folder.file("state") + "/thermo-rtu");
    std::ofstream(folder.file("etc") + "/kiln.conf")
        << "port " << sim.portPath() << "\naddress 1,2\nsensor 2=dryer\ninterval 100\nmetrics 127.0.0.1:0\n";
    const std::string log = folder.file("state") + "/thermo-rtu/kiln.csv";
    std::ofstream(log).flush();

    const std::vector<std::string> command = serviceCommand(folder, "kiln");
    ASSERT_FALSE(command.empty());
    ChildProcess service(command);
    ASSERT_TRUE(service.started());
    ASSERT_TRUE(waitForFile(
        log, [](const std::string& text) { return watchRecords(text).size() >= 4; }, 20s));
    // systemctl stop: SIGTERM.
    service.signal(SIGTERM);
    const ProcessResult result = service.finish(20s);
    EXPECT_EQ(result.status, 0) << result.err;
    const std::string text = fileContents(log);
    EXPECT_EQ(linesOf(text).front(), "time,address,to_c,ta_c,emissivity,verdict,turnaround_ms");
    const std::vector<WatchRecord> records = watchRecords(text);
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].address, i % 2 == 0 ? "1" : "2");
        EXPECT_EQ(records[i].verdict, "ok");
    }
    EXPECT_NE(result.err.find("address 2 (dryer): reads "), std::string::npos) << result.err;
    // Publishing is the config's as well as the log.
    EXPECT_NE(result.err.find("metrics on http://127.0.0.1:"), std::string::npos) << result.err;
}

} // namespace

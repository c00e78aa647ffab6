// sniff on the simulated sensor's tap while mbpoll, an independent master,
// reads and writes it: the lines of every frame as python3's json and csv
// modules read them back, noise with its count, the pcap file as tshark
// decodes it, readings as Influx points and through a real Mosquitto broker;
// and on a pseudo-terminal of the test's own, that sniff never sends a byte.

#include "cli_process.h"

#include "modbus/crc16.h"
#include "sim/sim_process.h"
#include "tests/publish/mosquitto_broker.h"
#include "tests/support/line_protocol.h"
#include "tests/support/pty_pair.h"
#include "tests/support/scratch_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr auto kDeadline = 10s;
constexpr std::int32_t kBaud = 19200;
const std::string kListening = "for reading only\n";

// mbpoll as the line's master, at the simulator's line; register numbers are
// 1-based with -r.
void poll(const SimProcess& sim, const std::vector<std::string>& options, const std::string& value = {})
{
    std::vector<std::string> command{"mbpoll", "-m",   "rtu", "-a", "1",  "-b", std::to_string(kBaud),
                                     "-P",     "none", "-s",  "2",  "-1", "-o", "1"};
    command.insert(command.end(), options.begin(), options.end());
    command.push_back(sim.portPath());
    if (!value.empty())
        command.push_back(value);
    ChildProcess mbpoll(command);
    const ProcessResult result = mbpoll.finish(kDeadline);
    ASSERT_NE(result.status, 127) << "mbpoll is missing (scripts/test.sh installs it)";
    ASSERT_FALSE(result.timedOut) << result.out << result.err;
}

// A read of registers, a write of one and a read that gets an exception.
void readWriteAndFail(const SimProcess& sim)
{
    poll(sim, {"-t", "4", "-r", "1", "-c", "5"});
    poll(sim, {"-t", "4", "-r", "3"}, "96");
    poll(sim, {"-t", "4", "-r", "11"});
}

// sniff on the simulator's tap, running until stopped.
std::unique_ptr<ChildProcess> startSniff(const SimProcess& sim, const std::vector<std::string>& options)
{
    std::vector<std::string> arguments{"--port", sim.tapPath(), "--baud", std::to_string(kBaud), "sniff"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    auto sniff = std::make_unique<ChildProcess>(cliCommand(arguments));
    EXPECT_TRUE(sniff->waitForError(kListening, kDeadline));
    return sniff;
}

ProcessResult stop(ChildProcess& sniff)
{
    sniff.signal(SIGTERM);
    return sniff.finish(kDeadline);
}

// Reads sniff's lines back with python3's own parsers and prints each as
// "direction|address|function|start|count|exception|registers|bytes|turnaround",
// the turnaround "t" where it is a number, "-" where an answer has none. It
// fails on fields missing, extra or out of order, or a time that is not ISO
// 8601 with milliseconds and offset.
const char* const kReader = R"(
import csv, json, re, sys
form, text = sys.argv[1], open(sys.argv[2], newline="").read()
names = ["time", "direction", "address", "function", "start", "count", "exception", "registers", "bytes",
         "turnaround_ms"]
if form == "csv":
    rows = list(csv.reader(text.splitlines()))
    if rows[0] != names:
        sys.exit("bad header %r" % rows[0])
    records = []
    for row in rows[1:]:
        if len(row) != len(names):
            sys.exit("bad row %r" % row)
        record = {name: value for name, value in zip(names, row) if value != ""}
        if record["direction"] == "answer" and "turnaround_ms" not in record:
            record["turnaround_ms"] = None
        records.append(record)
else:
    records = [json.loads(line) for line in text.splitlines()]
    for record in records:
        order = [name for name in names if name in record]
        if list(record) != order or ("registers" in record) == ("bytes" in record):
            sys.exit("bad fields %r" % record)
        if ("turnaround_ms" in record) != (record["direction"] == "answer"):
            sys.exit("turnaround_ms where it does not belong: %r" % record)
        if isinstance(record.get("registers"), list):
            record["registers"] = " ".join(str(v) for v in record["registers"])
for record in records:
    if not re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d", record["time"]):
        sys.exit("bad time %r" % record["time"])
    turnaround = record.get("turnaround_ms", "")
    if turnaround not in ("", None):
        if float(turnaround) < 0:
            sys.exit("negative turnaround")
        turnaround = "t"
    elif turnaround is None:
        turnaround = "-"
    print("|".join([record["direction"]] + [str(record.get(name) if record.get(name) is not None else "")
                   for name in names[2:9]] + [turnaround]))
)";

std::vector<std::string> readBack(const std::string& form, const std::string& text)
{
    ScratchFolder folder;
    const std::string path = folder.file("lines");
    std::FILE* file = std::fopen(path.c_str(), "w");
    std::fputs(text.c_str(), file);
    std::fclose(file);
    ChildProcess python({"/usr/bin/python3", "-c", kReader, form, path});
    const ProcessResult result = python.finish(20s);
    EXPECT_EQ(result.status, 0) << "python3: " << result.err << "\n" << text;
    return linesOf(result.out);
}

struct LineFormat {
    std::string format;
    bool withPcap; // once is enough for the pcap file, which is the same in every format
};

class SniffLines : public testing::TestWithParam<LineFormat> {};

TEST_P(SniffLines, ShowEveryFrameOfAReadAWriteAndAnExceptionAndThePcapDecodes)
{
    SimProcess sim({"--fixed", "--to", "25.34", "--ta", "-1", "--emissivity", "95", "--baud", std::to_string(kBaud),
                    "--pace", "--tap"});
    ASSERT_TRUE(sim.isRunning()) << sim.error();
    ScratchFolder folder;
    const std::string pcap = folder.file("run.pcap");
    std::vector<std::string> options{"--format", GetParam().format};
    if (GetParam().withPcap)
        options.insert(options.end(), {"--pcap", pcap});
    const auto sniff = startSniff(sim, options);
    readWriteAndFail(sim);
    ASSERT_TRUE(sniff->waitForOutput("01 83 02 C0 F1", kDeadline)) << stop(*sniff).err;
    const ProcessResult run = stop(*sniff);
    EXPECT_EQ(run.status, 0) << run.err;

    const std::vector<std::string> expected{
        "request|1|3|0|5|||01 03 00 00 00 05 85 C9|",  "answer|1|3|0|5||0 0 95 2534 65436||t",
        "request|1|6|2|1|||01 06 00 02 00 60 28 22|",  "answer|1|6|2|1|||01 06 00 02 00 60 28 22|t",
        "request|1|3|10|1|||01 03 00 0A 00 01 A4 08|", "answer|1|131|||2||01 83 02 C0 F1|t",
    };
    EXPECT_EQ(readBack(GetParam().format, run.out), expected) << run.out;
    EXPECT_NE(run.err.find("3 requests, 3 answers (3 paired with their request); noise: 0 bytes in 0 runs"),
              std::string::npos)
        << run.err;
    if (!GetParam().withPcap)
        return;

    // One packet a frame, each decoded as Modbus RTU with its unit and
    // function, none malformed: tshark marks a frame that claims more bytes
    // than it has, or a field it cannot read, in the packet's summary.
    const std::string userDlt = R"dlt(uat:user_dlts:"User 0 (DLT=147)","mbrtu","0","","0","")dlt";
    ChildProcess tshark({"tshark", "-r", pcap, "-o", userDlt, "-T", "fields", "-e", "mbrtu.unit_id", "-e",
                         "modbus.func_code", "-e", "_ws.col.Info"});
    const ProcessResult decoded = tshark.finish(20s);
    ASSERT_EQ(decoded.status, 0) << "tshark (scripts/test.sh installs it): " << decoded.err;
    std::vector<std::string> units;
    for (const std::string& packet : linesOf(decoded.out)) {
        units.push_back(packet.substr(0, packet.find('\t', packet.find('\t') + 1)));
        for (const char* fault : {"Malformed", "BoundError", "Unreassembled", "Exception occurred"})
            EXPECT_EQ(packet.find(fault), std::string::npos) << packet;
    }
    EXPECT_EQ(units, (std::vector<std::string>{"1\t3", "1\t3", "1\t6", "1\t6", "1\t3", "1\t3"})) << decoded.out;
}

INSTANTIATE_TEST_SUITE_P(Formats, SniffLines, testing::Values(LineFormat{"jsonl", true}, LineFormat{"csv", false}),
                         [](const auto& info) { return info.param.format; });

// A stray byte before each answer, as a glitch on an idle line gives: noise
// of one byte each time, counted at the end, the frames whole around it.
TEST(SniffNoise, AStrayByteBeforeEachAnswerIsNoiseWithItsCount)
{
    SimProcess sim({"--fixed", "--to", "25.34", "--baud", std::to_string(kBaud), "--pace", "--stray", "--tap",
                    "--tap-chunk", "16"});
    ASSERT_TRUE(sim.isRunning()) << sim.error();
    const auto sniff = startSniff(sim, {});
    // libmodbus gives up on the stray byte; the line carries each answer whole.
    const std::vector<std::string> counts{"5", "4", "3"};
    for (const std::string& count : counts)
        poll(sim, {"-t", "4", "-r", "1", "-c", count});
    EXPECT_TRUE(sniff->waitForOutput("count 3  registers", kDeadline));
    const ProcessResult run = stop(*sniff);
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = linesOf(run.out);
    ASSERT_EQ(lines.size(), 3 * counts.size()) << run.out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string count = counts[i / 3];
        const std::string order[] = {
            "  request  address 1  function 0x03  start 0  count " + count + "  bytes 01 03", "  noise  1 byte  FF",
            "  answer  address 1  function 0x03  start 0  count " + count + "  registers 0 0 "};
        EXPECT_NE(lines[i].find(order[i % 3]), std::string::npos) << lines[i];
    }
    EXPECT_NE(run.err.find("noise: 3 bytes in 3 runs"), std::string::npos) << run.err;
}

// A listener is no master: with frames coming in, not one byte goes out on
// the line, nor at its end.
TEST(SniffNeverSends, TheLineGetsNoByteFromIt)
{
    PtyPair line;
    ChildProcess sniff(cliCommand({"--port", line.portPath(), "sniff", "--format", "jsonl"}));
    ASSERT_TRUE(sniff.waitForError(kListening, kDeadline)) << sniff.finish(0ms).err;
    ASSERT_TRUE(line.writeFar(sealedFrame({0x01, 0x03, 0x00, 0x03, 0x00, 0x02})));
    ASSERT_TRUE(line.writeFar(sealedFrame({0x01, 0x03, 0x04, 0x09, 0xE6, 0xFF, 0x9C})));
    EXPECT_TRUE(sniff.waitForOutput(R"("direction":"answer")", kDeadline));
    EXPECT_TRUE(line.farStaysQuiet(100ms));
    sniff.signal(SIGTERM);
    const ProcessResult run = sniff.finish(kDeadline);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(R"("direction":"request","address":1,"function":3,"start":3,"count":2)"), std::string::npos)
        << run.out;
    EXPECT_TRUE(line.farStaysQuiet(50ms));
}

// Reads seen on the line that hold registers 2-4 are readings, as watch's:
// Influx points of the sensor named; a read that misses one of them is none.
TEST(SniffReadings, AReadHoldingTheSensorsRegistersIsAPoint)
{
    SimProcess sim({"--fixed", "--to", "25.34", "--ta", "-1.5", "--emissivity", "95", "--baud", std::to_string(kBaud),
                    "--pace", "--tap", "--tap-chunk", "16"});
    ASSERT_TRUE(sim.isRunning()) << sim.error();
    const auto sniff = startSniff(sim, {"--format", "influx", "--sensor", "1=kiln"});
    poll(sim, {"-t", "4", "-r", "1", "-c", "5"}); // 0-4
    poll(sim, {"-t", "4", "-r", "4", "-c", "2"}); // 3-4: no emissivity
    poll(sim, {"-t", "4", "-r", "3"}, "90");      // a write: no reading
    poll(sim, {"-t", "4", "-r", "3", "-c", "3"}); // 2-4
    EXPECT_TRUE(sniff->waitForOutput("emissivity=90i", kDeadline));
    const ProcessResult run = stop(*sniff);
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = linesOf(run.out);
    ASSERT_EQ(lines.size(), 2u) << run.out;
    const std::int64_t emissivities[] = {95, 90};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        std::string error;
        const std::optional<LinePoint> point = parseLinePoint(line, error);
        ASSERT_TRUE(point) << error << " in: " << line;
        using Field = LinePoint::Field;
        EXPECT_EQ(point->tags, (std::map<std::string, std::string>{{"address", "1"}, {"sensor", "kiln"}}));
        EXPECT_EQ(point->fields.at("object_celsius"), Field(25.34));
        EXPECT_EQ(point->fields.at("ambient_celsius"), Field(-1.5));
        EXPECT_EQ(point->fields.at("emissivity"), Field(emissivities[i]));
        EXPECT_EQ(point->fields.at("verdict"), Field(std::string("ok")));
        EXPECT_TRUE(std::holds_alternative<double>(point->fields.at("turnaround_ms")));
    }
}

TEST(SniffReadings, GoToTheBrokerAsWatchsDo)
{
    MosquittoBroker broker;
    ASSERT_TRUE(broker.start()) << "mosquitto did not start";
    SimProcess sim({"--fixed", "--to", "25.34", "--baud", std::to_string(kBaud), "--pace", "--tap"});
    ASSERT_TRUE(sim.isRunning()) << sim.error();
    const auto sniff =
        startSniff(sim, {"--sensor", "1=kiln", "--mqtt", "mqtt://127.0.0.1:" + std::to_string(broker.port())});
    const auto states = broker.subscriber({"thermo-rtu/kiln/state"});
    // Read until the subscriber, which may come after the first state, has one.
    bool arrived = false;
    for (int i = 0; i < 20 && !arrived; ++i) {
        poll(sim, {"-t", "4", "-r", "1", "-c", "5"});
        arrived = states->waitForOutput(R"("to_c":25.34)", 500ms);
    }
    const ProcessResult run = stop(*sniff);
    EXPECT_TRUE(arrived) << run.err;
    EXPECT_EQ(run.status, 0) << run.err;
}

} // namespace

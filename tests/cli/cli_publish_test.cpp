// watch feeding the monitoring systems: Influx line protocol points for
// Telegraf's execd input, read back by a reader of the protocol; metrics
// scraped by a real Prometheus server; states, discovery and emissivity
// commands through a real Mosquitto broker.

#include "cli_process.h"
#include "watch_records.h"

#include "sim/sim_process.h"
#include "tests/publish/local_http.h"
#include "tests/publish/mosquitto_broker.h"
#include "tests/publish/prometheus_server.h"
#include "tests/support/line_protocol.h"
#include "tests/support/scratch_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Field = LinePoint::Field;

std::vector<LinePoint> pointsOf(const std::string& text)
{
    std::vector<LinePoint> points;
    for (const std::string& line : linesOf(text)) {
        std::string error;
        const std::optional<LinePoint> point = parseLinePoint(line, error);
        EXPECT_TRUE(point) << error << " in: " << line;
        if (point)
            points.push_back(*point);
    }
    return points;
}

TEST(WatchInflux, EachReadIsAPointTaggedWithItsSensor)
{
    SimProcess sim({"--fixed", "--address", "1,2", "--to", "25.34", "--ta", "-1.5", "--emissivity", "95"});
    ASSERT_TRUE(sim.isRunning()) << sim.error();
    ASSERT_TRUE(sim.control("silent 2")) << sim.error();
    const auto before = std::chrono::system_clock::now();
    const ProcessResult run = runCli({"--port", sim.portPath(), "--timeout", "100", "watch", "--address", "1,2",
                                      "--sensor", "1=kiln", "--interval", "0", "--count", "2", "--format", "influx"});
    const auto after = std::chrono::system_clock::now();
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<LinePoint> points = pointsOf(run.out);
    ASSERT_EQ(points.size(), 4u) << run.out;
    for (std::size_t i = 0; i < points.size(); i += 2) {
        const LinePoint& kiln = points[i];
        EXPECT_EQ(kiln.measurement, "thermo_rtu");
        EXPECT_EQ(kiln.tags, (std::map<std::string, std::string>{{"address", "1"}, {"sensor", "kiln"}}));
        EXPECT_EQ(kiln.fields.at("object_celsius"), Field(25.34));
        EXPECT_EQ(kiln.fields.at("ambient_celsius"), Field(-1.5));
        EXPECT_EQ(kiln.fields.at("emissivity"), Field(std::int64_t{95}));
        EXPECT_EQ(kiln.fields.at("verdict"), Field(std::string("ok")));
        EXPECT_TRUE(std::holds_alternative<double>(kiln.fields.at("turnaround_ms")));
        ASSERT_TRUE(kiln.nanoseconds);
        const auto time = std::chrono::system_clock::time_point(std::chrono::nanoseconds(*kiln.nanoseconds));
        EXPECT_LE(before, time);
        EXPECT_LE(time, after);

        // A sensor without a name is tagged by its address; a read without
        // an answer carries its verdict alone.
        const LinePoint& silent = points[i + 1];
        EXPECT_EQ(silent.tags, (std::map<std::string, std::string>{{"address", "2"}, {"sensor", "address-2"}}));
        EXPECT_EQ(silent.fields, (std::map<std::string, Field>{{"verdict", std::string("timeout: no reply")}}));
    }
}

// Scrapes happen once a second; a change must show within a few of them.
constexpr std::chrono::milliseconds kScrapes{8000};

TEST(WatchMetrics, PrometheusSeesTheValuesAndTheGapWhileASensorIsSilent)
{
    SimProcess sim({"--fixed", "--address", "1,2", "--to", "25.34", "--ta", "-1.5", "--emissivity", "95"});
    ASSERT_TRUE(sim.isRunning()) << sim.error();
    const std::uint16_t port = freeLocalPort();
    ASSERT_NE(port, 0);
    ChildProcess watch(cliCommand({"--port", sim.portPath(), "--timeout", "100", "watch", "--address", "1,2",
                                   "--sensor", "1=kiln", "--interval", "100", "--metrics", std::to_string(port)}));
    ASSERT_TRUE(watch.waitForOutput("address 2", 10s)) << watch.finish(0ms).err;
    PrometheusServer prometheus(port);
    ASSERT_TRUE(prometheus.started());
    const auto shows = [&](const std::string& query, double expected) {
        EXPECT_TRUE(prometheus.waitForValue(query, expected, kScrapes))
            << query << " never gave " << expected << "; last answer: " << prometheus.lastAnswer();
    };

    shows(R"(thermo_rtu_object_temperature_celsius{address="1",sensor="kiln"})", 25.34);
    shows(R"(thermo_rtu_emissivity{address="2",sensor="address-2"})", 95);
    shows(R"(thermo_rtu_up{sensor="kiln"})", 1);

    ASSERT_TRUE(sim.control("silent 1")) << sim.error();
    EXPECT_TRUE(prometheus.waitForNothing(R"(thermo_rtu_object_temperature_celsius{sensor="kiln"})", kScrapes))
        << prometheus.lastAnswer();
    shows(R"(thermo_rtu_up{sensor="kiln"})", 0);
    shows(R"(thermo_rtu_up{sensor="address-2"})", 1);
    // Three reads without an answer make it offline.
    shows(R"(thermo_rtu_reads_total{sensor="kiln",verdict="timeout: no reply"} >= bool 3)", 1);

    ASSERT_TRUE(sim.control("answer 1")) << sim.error();
    // Offline after its failures, the sensor is tried again within 2 s.
    shows(R"(thermo_rtu_object_temperature_celsius{sensor="kiln"})", 25.34);
    watch.signal(SIGTERM);
    EXPECT_EQ(watch.finish(5s).status, 0);
}

class WatchMqtt : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_broker.start()) << "mosquitto did not start";
        m_sim =
            std::make_unique<SimProcess>(std::vector<std::string>{"--fixed", "--to", "25.34", "--emissivity", "95"});
        ASSERT_TRUE(m_sim->isRunning()) << m_sim->error();
    }

    std::string url() const { return "mqtt://127.0.0.1:" + std::to_string(m_broker.port()); }

    std::unique_ptr<ChildProcess> subscriber(const std::vector<std::string>& filters) const
    {
        return m_broker.subscriber(filters);
    }

    void send(const std::string& topic, const std::string& payload, bool retained = false) const
    {
        m_broker.publish(topic, payload, retained);
    }

    MosquittoBroker m_broker;
    std::unique_ptr<SimProcess> m_sim;
};

TEST_F(WatchMqtt, EmissivitySetThroughTheBrokerReachesTheSensorAndIsReadBack)
{
    ChildProcess watch(cliCommand({"--port", m_sim->portPath(), "watch", "--sensor", "1=kiln", "--interval", "100",
                                   "--mqtt", url(), "--ha-discovery"}));
    const auto watching = subscriber({"thermo-rtu/#", "homeassistant/#"});
    ASSERT_TRUE(watching->waitForOutput(R"(thermo-rtu/kiln/state {"time":")", 10s)) << watch.finish(0ms).err;
    EXPECT_TRUE(watching->waitForOutput(R"("to_c":25.34,"ta_c":)", 5s));
    EXPECT_TRUE(watching->waitForOutput("thermo-rtu/kiln/availability online", 5s));
    EXPECT_TRUE(
        watching->waitForOutput(R"(homeassistant/number/thermo-rtu_kiln/emissivity/config {"name":"Emissivity",)", 5s));

    send("thermo-rtu/kiln/emissivity/set", "abc");
    EXPECT_TRUE(watching->waitForOutput(R"(thermo-rtu/kiln/emissivity/result {"asked":"abc","refused":)", 10s));
    send("thermo-rtu/kiln/emissivity/set", "101");
    EXPECT_TRUE(watching->waitForOutput(
        R"(thermo-rtu/kiln/emissivity/result {"asked":"101","refused":"101 is outside 1 to 100"})", 10s));
    send("thermo-rtu/kiln/emissivity/set", "90");
    EXPECT_TRUE(watching->waitForOutput(
        R"(thermo-rtu/kiln/emissivity/result {"asked":"90","verdict":"ok","emissivity":90})", 10s))
        << watching->finish(0ms).out;
    EXPECT_TRUE(watching->waitForOutput(R"("emissivity":90,"verdict":"ok")", 5s));
    // The refused values were never written: the sensor went from 95 to 90.
    EXPECT_EQ(watching->finish(0ms).out.find(R"("emissivity":101)"), std::string::npos);

    watch.signal(SIGTERM);
    EXPECT_EQ(watch.finish(5s).status, 0);
    const auto after = subscriber({"thermo-rtu/status"});
    EXPECT_TRUE(after->waitForOutput("thermo-rtu/status offline", 5s));
}

// A command retained on the broker was sent before this watch listened,
// perhaps long before, and comes again at every connection: it is said once
// and never written, while one sent now is.
TEST_F(WatchMqtt, ARetainedCommandIsNotWritten)
{
    send("thermo-rtu/kiln/emissivity/set", "42", true);
    ChildProcess watch(
        cliCommand({"--port", m_sim->portPath(), "watch", "--sensor", "1=kiln", "--interval", "100", "--mqtt", url()}));
    ASSERT_TRUE(watch.waitForError("thermo-rtu/kiln/emissivity/set: a retained command is not carried out", 10s))
        << watch.finish(0ms).err;
    const auto watching = subscriber({"thermo-rtu/kiln/state", "thermo-rtu/kiln/emissivity/result"});
    ASSERT_TRUE(watching->waitForOutput(R"("emissivity":95,"verdict":"ok")", 10s)) << watch.finish(0ms).err;
    send("thermo-rtu/kiln/emissivity/set", "90");
    EXPECT_TRUE(watching->waitForOutput(
        R"(thermo-rtu/kiln/emissivity/result {"asked":"90","verdict":"ok","emissivity":90})", 10s));
    watch.signal(SIGTERM);
    const ProcessResult run = watch.finish(5s);
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string seen = watching->finish(0ms).out;
    EXPECT_EQ(seen.find(R"("emissivity":42)"), std::string::npos) << seen;
    EXPECT_EQ(seen.find(R"("asked":"42")"), std::string::npos) << seen;
}

// A sensor that echoes the write and keeps another value has not taken it:
// the outcome is a failure, as for `emissivity VALUE`.
TEST_F(WatchMqtt, AReadBackThatDiffersIsAFailure)
{
    ASSERT_TRUE(m_sim->control("keep 1")) << m_sim->error();
    ChildProcess watch(
        cliCommand({"--port", m_sim->portPath(), "watch", "--sensor", "1=kiln", "--interval", "100", "--mqtt", url()}));
    const auto watching = subscriber({"thermo-rtu/kiln/state", "thermo-rtu/kiln/emissivity/result"});
    ASSERT_TRUE(watching->waitForOutput(R"("emissivity":95,"verdict":"ok")", 10s)) << watch.finish(0ms).err;
    send("thermo-rtu/kiln/emissivity/set", "90");
    EXPECT_TRUE(watching->waitForOutput(R"(thermo-rtu/kiln/emissivity/result {"asked":"90",)"
                                        R"("verdict":"wrote 90, but the device reads back 95","emissivity":95})",
                                        10s))
        << watching->finish(0ms).out;
    watch.signal(SIGTERM);
    EXPECT_EQ(watch.finish(5s).status, 0);
}

// Commands to a silent sensor cost the round they run in one timeout each:
// one a round, the newest value of a sensor only, so the sensor that answers
// keeps its interval. Every command gets its result.
TEST_F(WatchMqtt, CommandsToASilentSensorLeaveTheOthersTheirInterval)
{
    constexpr int kInterval = 500;
    constexpr int kTimeout = 150;
    SimProcess sim({"--fixed", "--address", "1,2"});
    ASSERT_TRUE(sim.isRunning()) << sim.error();
    ASSERT_TRUE(sim.control("silent 2")) << sim.error();
    ChildProcess watch(
        cliCommand({"--port", sim.portPath(), "--timeout", std::to_string(kTimeout), "watch", "--address", "1,2",
                    "--interval", std::to_string(kInterval), "--format", "csv", "--mqtt", url()}));
    ASSERT_TRUE(watch.waitForError("address 2: offline after", 10s)) << watch.finish(0ms).err;
    const auto results = subscriber({"thermo-rtu/address-2/emissivity/result"});
    // The subscriber is there once a result of its own comes through.
    send("thermo-rtu/address-2/emissivity/set", "abc");
    ASSERT_TRUE(results->waitForOutput(R"({"asked":"abc","refused":)", 10s)) << watch.finish(0ms).err;
    for (int value = 11; value <= 18; ++value)
        send("thermo-rtu/address-2/emissivity/set", std::to_string(value));
    for (int value = 11; value <= 18; ++value)
        EXPECT_TRUE(results->waitForOutput(R"({"asked":")" + std::to_string(value) + '"', 10s))
            << value << ": " << results->finish(0ms).out;
    EXPECT_TRUE(results->waitForOutput(R"({"asked":"18","verdict":"timeout: no reply"})", 10s));
    watch.signal(SIGTERM);
    const ProcessResult run = watch.finish(5s);
    EXPECT_EQ(run.status, 0) << run.err;

    // The sound loop keeps a read within the interval and the one write of
    // its round (a timeout) of the one before, a few milliseconds of the
    // line aside; every further write in one round would add a whole
    // timeout.
    const std::vector<WatchRecord> answering = recordsOf(watchRecords(run.out), "1");
    ASSERT_GE(answering.size(), 4u) << run.out;
    for (std::size_t i = 1; i < answering.size(); ++i)
        EXPECT_LT(answering[i].milliseconds - answering[i - 1].milliseconds, kInterval + 2 * kTimeout)
            << answering[i - 1].time << " to " << answering[i].time;
}

// Two lines, each a service instance from the same config, on one broker:
// sensors at the same address and without a name, Home Assistant's
// discovery for both.
class WatchInstances : public WatchMqtt {
protected:
    void SetUp() override
    {
        WatchMqtt::SetUp();
        m_otherSim = std::make_unique<SimProcess>(std::vector<std::string>{"--fixed", "--emissivity", "95"});
        ASSERT_TRUE(m_otherSim->isRunning()) << m_otherSim->error();
    }

    std::unique_ptr<ChildProcess> watch(const SimProcess& sim, const std::string& instance) const
    {
        return std::make_unique<ChildProcess>(cliCommand({"--port", sim.portPath(), "watch", "--instance", instance,
                                                          "--interval", "100", "--mqtt", url(), "--ha-discovery"}));
    }

    // What a newcomer finds retained under `filter`, once `expected` is
    // there (or the deadline has passed).
    std::string retainedOnce(const std::string& filter, const std::string& expected) const
    {
        const auto end = std::chrono::steady_clock::now() + 10s;
        std::string retained;
        do {
            retained = m_broker.subscriber({filter}, {"--retained-only", "-W", "1"})->finish(5s).out;
        } while (retained.find(expected) == std::string::npos && std::chrono::steady_clock::now() < end);
        return retained;
    }

    std::unique_ptr<SimProcess> m_otherSim;
};

TEST_F(WatchInstances, SideBySideEachKeepsItsConfigsStatusAndCommands)
{
    const auto watching = subscriber({"thermo-rtu/#"});
    auto line1 = watch(*m_sim, "line1");
    const auto line2 = watch(*m_otherSim, "line2");
    ASSERT_TRUE(watching->waitForOutput("thermo-rtu/line1/line1-address-1/state {", 10s)) << line1->finish(0ms).err;
    ASSERT_TRUE(watching->waitForOutput("thermo-rtu/line2/line2-address-1/state {", 10s)) << line2->finish(0ms).err;
    const std::string line1Config = "homeassistant/sensor/thermo-rtu_line1_line1-address-1/object_temperature/config";
    const std::string line2Config = "homeassistant/number/thermo-rtu_line2_line2-address-1/emissivity/config";
    EXPECT_NE(retainedOnce("homeassistant/#", line2Config).find(line1Config), std::string::npos);

    // One stops: its status is offline, the other's stays online.
    line1->signal(SIGTERM);
    EXPECT_EQ(line1->finish(5s).status, 0);
    const std::string statuses = retainedOnce("thermo-rtu/+/status", "thermo-rtu/line1/status offline");
    EXPECT_NE(statuses.find("thermo-rtu/line1/status offline"), std::string::npos) << statuses;
    EXPECT_NE(statuses.find("thermo-rtu/line2/status online"), std::string::npos) << statuses;

    // Started again, it cleans up nothing of either.
    line1 = watch(*m_sim, "line1");
    EXPECT_TRUE(watching->waitForOutput("thermo-rtu/line1/status online", 10s)) << line1->finish(0ms).err;
    EXPECT_TRUE(watching->waitForOutput("thermo-rtu/line1/discovery published by ", 10s));
    const std::string configs = retainedOnce("homeassistant/#", line1Config);
    for (const std::string& config : {line1Config, line2Config})
        EXPECT_NE(configs.find(config + " {"), std::string::npos) << config << " in:\n" << configs;

    // A command reaches its own line's sensor, not the one at the same
    // address on the other line.
    send("thermo-rtu/line1/line1-address-1/emissivity/set", "90");
    EXPECT_TRUE(watching->waitForOutput(
        R"(thermo-rtu/line1/line1-address-1/emissivity/result {"asked":"90","verdict":"ok","emissivity":90})", 10s));
    EXPECT_TRUE(watching->waitForOutput(R"("emissivity":90,"verdict":"ok")", 5s));
    const auto line2States = subscriber({"thermo-rtu/line2/+/state"});
    EXPECT_TRUE(line2States->waitForOutput(R"("emissivity":95,"verdict":"ok")", 5s));
    EXPECT_EQ(watching->finish(0ms).out.find("thermo-rtu/line2/line2-address-1/emissivity/result"), std::string::npos);
    for (const auto& line : {line1.get(), line2.get()}) {
        line->signal(SIGTERM);
        EXPECT_EQ(line->finish(5s).status, 0);
    }
}

// Two containers: each watch is PID 1 of its own PID namespace, on one host.
TEST_F(WatchInstances, InSeparatePidNamespacesBothStayConnected)
{
    const auto contained = [&](const SimProcess& sim, const std::string& instance) {
        std::vector<std::string> command{"unshare", "-p", "-f", "--mount-proc"};
        const std::vector<std::string> watch = cliCommand({"--port", sim.portPath(), "watch", "--instance", instance,
                                                           "--interval", "100", "--count", "30", "--mqtt", url()});
        command.insert(command.end(), watch.begin(), watch.end());
        return std::make_unique<ChildProcess>(command);
    };
    const auto watching = subscriber({"thermo-rtu/+/status"});
    const auto line1 = contained(*m_sim, "line1");
    const auto line2 = contained(*m_otherSim, "line2");
    for (const auto& line : {line1.get(), line2.get()}) {
        const ProcessResult run = line->finish(20s);
        EXPECT_EQ(run.status, 0) << run.err;
        // Not one connection lost or refused, and no status that flapped.
        EXPECT_EQ(run.err.find("MQTT"), std::string::npos) << run.err;
    }
    const std::string statuses = watching->finish(0ms).out;
    for (const char* line : {"line1", "line2"}) {
        const std::string online = "thermo-rtu/" + std::string(line) + "/status online";
        EXPECT_EQ(statuses.find(online), statuses.rfind(online)) << statuses;
    }
}

TEST_F(WatchInstances, ASecondOnTheSameBaseRefusesAndLeavesTheFirstAlone)
{
    const auto watching = subscriber({"thermo-rtu/#"});
    const auto first = watch(*m_sim, "kiln");
    ASSERT_TRUE(watching->waitForOutput("thermo-rtu/kiln/kiln-address-1/state {", 10s)) << first->finish(0ms).err;
    const std::string config = "homeassistant/sensor/thermo-rtu_kiln_kiln-address-1/ambient_temperature/config";
    ASSERT_NE(retainedOnce("homeassistant/#", config).find(config), std::string::npos);

    // The same instance's name, or the same base given outright.
    for (const std::vector<std::string>& identity : {std::vector<std::string>{"--instance", "kiln"},
                                                     std::vector<std::string>{"--mqtt-topic", "thermo-rtu/kiln"}}) {
        std::vector<std::string> command{"--port", m_otherSim->portPath(), "watch", "--count", "3", "--mqtt",
                                         url(),    "--ha-discovery"};
        command.insert(command.end(), identity.begin(), identity.end());
        const ProcessResult second = runCli(command, 60s);
        EXPECT_EQ(second.status, 2) << second.err;
        EXPECT_EQ(linesOf(second.err).front(),
                  "thermo-rtu-cli: MQTT: another watch is online under thermo-rtu/kiln: give this one its own "
                  "--instance or --mqtt-topic")
            << second.err;
        EXPECT_EQ(second.out, "");
    }
    const std::string retained = retainedOnce("#", config);
    EXPECT_NE(retained.find("thermo-rtu/kiln/status online"), std::string::npos) << retained;
    EXPECT_NE(retained.find(config + " {"), std::string::npos) << retained;
    // The first goes on publishing.
    const auto after = subscriber({"thermo-rtu/kiln/+/state"});
    EXPECT_TRUE(after->waitForOutput("thermo-rtu/kiln/kiln-address-1/state {", 5s));
    first->signal(SIGTERM);
    EXPECT_EQ(first->finish(5s).status, 0);
}

// A broker that cannot be reached is said once, and the reads go on.
void expectSaidOnceAndReadsGoOn(const ProcessResult& run, const std::string& said)
{
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 4) << run.out; // header and 3 reads
    const std::size_t first = run.err.find(said);
    EXPECT_NE(first, std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(said, first + 1), std::string::npos) << run.err;
}

// The user and password come from the file and get in; a refusal is said
// once, naming neither, and the readings go on.
TEST(WatchMqttCredentials, TheFilesUserGetsInAndARefusalIsSaidWithoutThePassword)
{
    const std::string password = "kiln Pass 7";
    MosquittoBroker broker(BrokerAccess{"plant", password, false});
    ASSERT_TRUE(broker.start()) << "mosquitto did not start";
    SimProcess sim({"--fixed", "--to", "25.34"});
    ASSERT_TRUE(sim.isRunning()) << sim.error();
    ScratchFolder folder;
    const std::string url = "mqtt://127.0.0.1:" + std::to_string(broker.port());
    const auto watchWith = [&](const std::string& filePassword) {
        const std::string credentials = folder.file("credentials");
        std::ofstream(credentials) << "plant\n" << filePassword << "\n";
        return runCli({"--port", sim.portPath(), "watch", "--interval", "100", "--count", "3", "--format", "csv",
                       "--mqtt", url, "--mqtt-credentials", credentials});
    };

    ChildProcess subscriber({"mosquitto_sub", "-h", "127.0.0.1", "-p", std::to_string(broker.port()), "-u", "plant",
                             "-P", password, "-v", "-t", "thermo-rtu/#"});
    const ProcessResult admitted = watchWith(password);
    EXPECT_EQ(admitted.status, 0) << admitted.err;
    EXPECT_TRUE(subscriber.waitForOutput(R"("to_c":25.34)", 10s)) << admitted.err;

    const ProcessResult refused = watchWith("not " + password);
    expectSaidOnceAndReadsGoOn(refused, "the broker refused the connection: not authorised");
    EXPECT_EQ(refused.err.find(password), std::string::npos) << refused.err;
    EXPECT_EQ(refused.out.find(password), std::string::npos);
}

// mqtts:// checks the broker's certificate: against the CA given, it gets
// in; against the system's CAs, which do not know the broker's, it does not,
// saying why. A TLS connection refused outright is seen too.
TEST(WatchMqttTls, TheBrokersCertificateIsCheckedAgainstTheCaGiven)
{
    MosquittoBroker broker(BrokerAccess{{}, {}, true});
    ASSERT_TRUE(broker.start()) << "mosquitto did not start";
    SimProcess sim({"--fixed", "--to", "25.34"});
    ASSERT_TRUE(sim.isRunning()) << sim.error();
    const std::string port = std::to_string(broker.port());
    const auto watchWith = [&](const std::vector<std::string>& tls, const std::string& brokerPort) {
        std::vector<std::string> command{"--port",
                                         sim.portPath(),
                                         "watch",
                                         "--interval",
                                         "100",
                                         "--count",
                                         "3",
                                         "--format",
                                         "csv",
                                         "--mqtt",
                                         "mqtts://127.0.0.1:" + brokerPort};
        command.insert(command.end(), tls.begin(), tls.end());
        return runCli(command);
    };

    ChildProcess subscriber(
        {"mosquitto_sub", "-h", "127.0.0.1", "-p", port, "--cafile", broker.caFile(), "-v", "-t", "thermo-rtu/#"});
    const ProcessResult trusted = watchWith({"--mqtt-ca", broker.caFile()}, port);
    EXPECT_EQ(trusted.status, 0) << trusted.err;
    EXPECT_TRUE(subscriber.waitForOutput(R"("to_c":25.34)", 10s)) << trusted.err;
    EXPECT_EQ(trusted.err.find("MQTT"), std::string::npos) << trusted.err;

    // The refusal names OpenSSL's reason, not only that TLS failed.
    expectSaidOnceAndReadsGoOn(watchWith({}, port), "MQTT: 127.0.0.1:" + port +
                                                        ": cannot connect: the broker's certificate is not trusted: "
                                                        "self-signed certificate in certificate chain");
    const std::string nobody = std::to_string(freeLocalPort());
    expectSaidOnceAndReadsGoOn(watchWith({"--mqtt-ca", broker.caFile()}, nobody),
                               "MQTT: 127.0.0.1:" + nobody + ": cannot connect");
}

TEST(WatchMetrics, AnEndpointItCannotListenOnIsAUsageError)
{
    SimProcess sim({"--fixed"});
    ASSERT_TRUE(sim.isRunning()) << sim.error();
    const ProcessResult run =
        runCli({"--port", sim.portPath(), "watch", "--count", "1", "--metrics", "192.0.2.1:10502"});
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find("--metrics: cannot listen on 192.0.2.1:10502"), std::string::npos) << run.err;
}

} // namespace

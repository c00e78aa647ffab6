// watch feeding the monitoring systems: Influx line protocol points for
// Telegraf's execd input, read back by a reader of the protocol; metrics
// scraped by a real Prometheus server; states, discovery and emissivity
// commands through a real Mosquitto broker.

#include "cli_process.h"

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
        std::vector<std::string> command{
            "mosquitto_sub", "-h", "127.0.0.1", "-p", std::to_string(m_broker.port()), "-v"};
        for (const std::string& filter : filters)
            command.insert(command.end(), {"-t", filter});
        return std::make_unique<ChildProcess>(command);
    }

    void send(const std::string& topic, const std::string& payload) const
    {
        ChildProcess({"mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(m_broker.port()), "-q", "1", "-t", topic,
                      "-m", payload})
            .finish(5s);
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

// watch feeding the monitoring systems: Influx line protocol points for
// Telegraf's execd input, read back by a reader of the protocol; metrics
// scraped by a real Prometheus server.

#include "cli_process.h"

#include "sim/sim_process.h"
#include "tests/publish/local_http.h"
#include "tests/publish/prometheus_server.h"
#include "tests/support/line_protocol.h"

#include <gtest/gtest.h>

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

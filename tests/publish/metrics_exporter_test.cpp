#include "publish/metrics_exporter.h"

#include "exchange/reading.h"
#include "exchange/verdict.h"
#include "tests/publish/local_http.h"
#include "tests/publish/prometheus_server.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace {

using namespace std::chrono_literals;

// Scrapes happen once a second; a value must show within a few of them.
constexpr std::chrono::milliseconds kScrapes{8000};

Reading goodRead(std::uint8_t address, std::uint16_t objectTemperature)
{
    Reading record;
    record.time = std::chrono::system_clock::time_point(std::chrono::seconds(1797479404));
    record.address = address;
    record.objectTemperature = objectTemperature;
    record.ambientTemperature = -150;
    record.emissivity = 95;
    record.outcome = Verdict{Verdict::Kind::Ok};
    record.turnaround = 26ms;
    return record;
}

Reading failedRead(std::uint8_t address, const Verdict& verdict)
{
    Reading record;
    record.time = std::chrono::system_clock::now();
    record.address = address;
    record.outcome = verdict;
    return record;
}

// One exporter with two sensors and one Prometheus server scraping it, for
// the whole suite: the server takes a second or two to start.
class MetricsThroughPrometheus : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_exporter = new MetricsExporter("127.0.0.1:0", {{1, "kiln"}, {7, "address-7"}});
        s_server = new PrometheusServer(s_exporter->port());
    }
    static void TearDownTestSuite()
    {
        delete s_server;
        delete s_exporter;
    }
    void SetUp() override { ASSERT_TRUE(s_server->started()) << "prometheus did not start"; }

    static bool shows(const std::string& query, double expected)
    {
        const bool shown = s_server->waitForValue(query, expected, kScrapes);
        if (!shown)
            ADD_FAILURE() << query << " never gave " << expected << "; last answer: " << s_server->lastAnswer();
        return shown;
    }

    static MetricsExporter* s_exporter;
    static PrometheusServer* s_server;
};

MetricsExporter* MetricsThroughPrometheus::s_exporter = nullptr;
PrometheusServer* MetricsThroughPrometheus::s_server = nullptr;

TEST_F(MetricsThroughPrometheus, GoodReadShowsItsValuesAndAFailedOneOnlyItsVerdict)
{
    s_exporter->take(goodRead(1, 2534));
    s_exporter->take(failedRead(7, {Verdict::Kind::Partial, 0, 7, 15}));

    shows(R"(thermo_rtu_object_temperature_celsius{address="1",sensor="kiln"})", 25.34);
    shows(R"(thermo_rtu_ambient_temperature_celsius{address="1",sensor="kiln"})", -1.5);
    shows(R"(thermo_rtu_emissivity{address="1",sensor="kiln"})", 95);
    shows(R"(thermo_rtu_up{address="1",sensor="kiln"})", 1);
    shows(R"(thermo_rtu_last_success_timestamp_seconds{sensor="kiln"})", 1797479404);
    shows(R"(thermo_rtu_reads_total{sensor="kiln",verdict="ok"})", 1);
    shows(R"(thermo_rtu_turnaround_seconds_count{sensor="kiln"})", 1);
    shows(R"(thermo_rtu_turnaround_seconds_bucket{sensor="kiln",le="0.03"})", 1);
    shows(R"(thermo_rtu_turnaround_seconds_bucket{sensor="kiln",le="0.02"})", 0);

    shows(R"(thermo_rtu_up{address="7",sensor="address-7"})", 0);
    // One label value for partial answers of any length.
    shows(R"(thermo_rtu_reads_total{sensor="address-7",verdict="timeout: partial"})", 1);
    EXPECT_TRUE(s_server->waitForNothing(R"(thermo_rtu_object_temperature_celsius{sensor="address-7"})", kScrapes));
    EXPECT_TRUE(s_server->waitForNothing(R"(thermo_rtu_last_success_timestamp_seconds{sensor="address-7"})", kScrapes));
}

TEST_F(MetricsThroughPrometheus, ValuesLeaveAGapWhileTheSensorIsSilentAndComeBackWithIt)
{
    s_exporter->take(goodRead(1, 3000));
    shows(R"(thermo_rtu_object_temperature_celsius{sensor="kiln"})", 30);

    s_exporter->take(failedRead(1, {Verdict::Kind::NoReply}));
    EXPECT_TRUE(s_server->waitForNothing(R"(thermo_rtu_object_temperature_celsius{sensor="kiln"})", kScrapes))
        << s_server->lastAnswer();
    EXPECT_TRUE(s_server->waitForNothing(R"(thermo_rtu_emissivity{sensor="kiln"})", kScrapes));
    shows(R"(thermo_rtu_up{sensor="kiln"})", 0);
    // When it last answered stays, for an alert on its age.
    shows(R"(thermo_rtu_last_success_timestamp_seconds{sensor="kiln"})", 1797479404);

    s_exporter->take(goodRead(1, 3100));
    shows(R"(thermo_rtu_object_temperature_celsius{sensor="kiln"})", 31);

    // A sensor counted offline, not read at all, leaves the same gap.
    Reading offline;
    offline.address = 1;
    offline.outcome = NotRead::Offline;
    s_exporter->take(offline);
    EXPECT_TRUE(s_server->waitForNothing(R"(thermo_rtu_object_temperature_celsius{sensor="kiln"})", kScrapes));
    shows(R"(thermo_rtu_up{sensor="kiln"})", 0);
}

TEST(MetricsExporter, ListensWhereAskedAndRefusesAPortInUse)
{
    const std::uint16_t port = freeLocalPort();
    ASSERT_NE(port, 0);
    MetricsExporter exporter("127.0.0.1:" + std::to_string(port), {{1, "kiln"}});
    EXPECT_EQ(exporter.port(), port);
    const std::optional<std::string> page = httpGet(port, "/metrics");
    ASSERT_TRUE(page);
    EXPECT_NE(page->find("thermo_rtu_up{address=\"1\",sensor=\"kiln\"} 0"), std::string::npos) << *page;
    EXPECT_THROW(MetricsExporter("127.0.0.1:" + std::to_string(port), {{1, "kiln"}}), std::runtime_error);
}

} // namespace

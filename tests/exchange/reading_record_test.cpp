#include "exchange/reading_record.h"
#include "exchange/verdict.h"
#include "tests/support/line_protocol.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <string>

namespace {

using namespace std::chrono;

// Records are stamped in local time; the tests pin the zone.
class ReadingRecordTest : public testing::Test {
protected:
    void SetUp() override { setZone("UTC-01:30"); }  // POSIX sign: 01:30 east of UTC
    void TearDown() override { setZone(nullptr); }

    static void setZone(const char* zone)
    {
        if (zone)
            setenv("TZ", zone, 1);
        else
            unsetenv("TZ");
        tzset();
    }

    // 2026-12-17 03:50:04.007 UTC.
    static system_clock::time_point stamp() { return system_clock::time_point(seconds(1797479404) + milliseconds(7)); }

    static ReadingRecord goodRead()
    {
        ReadingRecord record;
        record.time = stamp();
        record.address = 1;
        record.objectTemperature = 2534;
        record.ambientTemperature = -100;
        record.emissivity = 95;
        record.verdict = "ok";
        record.turnaround = microseconds(26412);
        return record;
    }
};

TEST_F(ReadingRecordTest, TimeIsLocalWithMillisecondsAndOffset)
{
    EXPECT_EQ(isoLocalTime(stamp()), "2026-12-17T05:20:04.007+01:30");
    setZone("UTC+05");
    EXPECT_EQ(isoLocalTime(stamp()), "2026-12-16T22:50:04.007-05:00");
}

TEST_F(ReadingRecordTest, GoodReadShowsTheValuesAsTheWindowDoes)
{
    EXPECT_EQ(recordCsvLine(goodRead()), "2026-12-17T05:20:04.007+01:30,1,25.34,-1.00,95,ok,26.412");
    EXPECT_EQ(recordJsonLine(goodRead()),
              R"({"time":"2026-12-17T05:20:04.007+01:30","address":1,"to_c":25.34,"ta_c":-1.00,)"
              R"("emissivity":95,"verdict":"ok","turnaround_ms":26.412})");
}

TEST_F(ReadingRecordTest, AnswerWithoutValuesLeavesTheirFieldsEmpty)
{
    ReadingRecord record = goodRead();
    record.objectTemperature.reset();
    record.ambientTemperature.reset();
    record.emissivity.reset();
    record.verdict = "timeout: no reply";
    record.turnaround.reset();
    EXPECT_EQ(recordCsvLine(record), "2026-12-17T05:20:04.007+01:30,1,,,,timeout: no reply,");
    EXPECT_EQ(recordJsonLine(record), R"({"time":"2026-12-17T05:20:04.007+01:30","address":1,"to_c":null,)"
                                      R"("ta_c":null,"emissivity":null,"verdict":"timeout: no reply",)"
                                      R"("turnaround_ms":null})");
}

TEST_F(ReadingRecordTest, VerdictWithSeparatorsIsQuoted)
{
    ReadingRecord record = goodRead();
    record.verdict = "odd, \"quoted\"";
    EXPECT_EQ(recordCsvLine(record), "2026-12-17T05:20:04.007+01:30,1,25.34,-1.00,95,\"odd, \"\"quoted\"\"\",26.412");
    EXPECT_NE(recordJsonLine(record).find(R"("verdict":"odd, \"quoted\"")"), std::string::npos);
}

using Field = LinePoint::Field;

LinePoint influxPoint(const ReadingRecord& record, const std::string& sensor)
{
    const std::string line = recordInfluxLine(record, sensor);
    std::string error;
    const std::optional<LinePoint> point = parseLinePoint(line, error);
    EXPECT_TRUE(point) << error << " in: " << line;
    return point.value_or(LinePoint{});
}

TEST_F(ReadingRecordTest, InfluxPointCarriesTypedFieldsAndNanoseconds)
{
    const LinePoint point = influxPoint(goodRead(), "kiln");
    EXPECT_EQ(point.measurement, "thermo_rtu");
    EXPECT_EQ(point.tags, (std::map<std::string, std::string>{{"address", "1"}, {"sensor", "kiln"}}));
    // Influx fixes a field's type with its first point: emissivity stays an
    // integer, the temperatures floats even when whole.
    EXPECT_EQ(point.fields, (std::map<std::string, Field>{{"object_celsius", 25.34},
                                                          {"ambient_celsius", -1.0},
                                                          {"emissivity", std::int64_t{95}},
                                                          {"turnaround_ms", 26.412},
                                                          {"verdict", std::string("ok")}}));
    EXPECT_EQ(point.nanoseconds, 1797479404007000000);
}

TEST_F(ReadingRecordTest, InfluxPointWithoutAnswerKeepsOnlyTheVerdict)
{
    ReadingRecord record = goodRead();
    record.objectTemperature.reset();
    record.ambientTemperature.reset();
    record.emissivity.reset();
    record.verdict = "timeout: no reply";
    record.turnaround.reset();
    const LinePoint point = influxPoint(record, "address-1");
    EXPECT_EQ(point.fields, (std::map<std::string, Field>{{"verdict", std::string("timeout: no reply")}}));
    EXPECT_EQ(point.tags.at("sensor"), "address-1");
    EXPECT_EQ(point.nanoseconds, 1797479404007000000);
}

struct InfluxEscapeCase {
    const char* name;
    const char* sensor;
    const char* verdict;
};

class InfluxEscapes : public ReadingRecordTest, public testing::WithParamInterface<InfluxEscapeCase> {};

TEST_P(InfluxEscapes, SurviveAReaderOfTheProtocol)
{
    ReadingRecord record = goodRead();
    record.verdict = GetParam().verdict;
    const LinePoint point = influxPoint(record, GetParam().sensor);
    EXPECT_EQ(point.tags.at("sensor"), GetParam().sensor);
    EXPECT_EQ(point.fields.at("verdict"), Field(std::string(GetParam().verdict)));
    EXPECT_EQ(point.fields.size(), 5u);
}

INSTANTIATE_TEST_SUITE_P(
    Influx, InfluxEscapes,
    testing::Values(InfluxEscapeCase{"plain", "kiln", "ok"},
                    InfluxEscapeCase{"tag_separators", "kiln 2,east=hot", "ok"},
                    InfluxEscapeCase{"verdict_quote_and_backslash", "kiln", R"(odd "quoted" \ path\)"},
                    InfluxEscapeCase{"verdict_with_field_separators", "kiln", "timeout: partial (7 of 15 bytes), x=1"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

struct VerdictCase {
    const char* name;
    Verdict verdict;
    const char* text;
};

class VerdictWords : public testing::TestWithParam<VerdictCase> {};

TEST_P(VerdictWords, AreTheSameInEveryFormat)
{
    EXPECT_EQ(verdictText(GetParam().verdict), GetParam().text);
}

using K = Verdict::Kind;
INSTANTIATE_TEST_SUITE_P(
    Verdicts, VerdictWords,
    testing::Values(VerdictCase{"ok", {K::Ok}, "ok"}, VerdictCase{"crc_error", {K::CrcError}, "crc-error"},
                    VerdictCase{"illegal_address", {K::Exception, 2}, "exception 2 (illegal data address)"},
                    VerdictCase{"device_failure", {K::Exception, 4}, "exception 4 (device failure)"},
                    VerdictCase{"unknown_exception", {K::Exception, 0x7F}, "exception 127 (unknown)"},
                    VerdictCase{"no_reply", {K::NoReply}, "timeout: no reply"},
                    VerdictCase{"partial", {K::Partial, 0, 7, 15}, "timeout: partial (7 of 15 bytes)"},
                    VerdictCase{"other_address", {K::OtherAddress, 2}, "reply from address 2"},
                    VerdictCase{"malformed", {K::Malformed}, "malformed"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

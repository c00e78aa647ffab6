#include "record/reading_formats.h"

#include "exchange/reading.h"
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
class ReadingFormatsTest : public testing::Test {
protected:
    void SetUp() override { setZone("UTC-01:30"); } // POSIX sign: 01:30 east of UTC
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

    static Reading goodRead()
    {
        Reading record;
        record.time = stamp();
        record.address = 1;
        record.objectTemperature = 2534;
        record.ambientTemperature = -100;
        record.emissivity = 95;
        record.turnaround = microseconds(26412);
        return record;
    }

    static Reading noReply()
    {
        Reading record = goodRead();
        record.objectTemperature.reset();
        record.ambientTemperature.reset();
        record.emissivity.reset();
        record.outcome = Verdict{Verdict::Kind::NoReply};
        record.turnaround.reset();
        return record;
    }
};

TEST_F(ReadingFormatsTest, TimeIsLocalWithMillisecondsAndOffset)
{
    EXPECT_EQ(isoLocalTime(stamp()), "2026-12-17T05:20:04.007+01:30");
    setZone("UTC+05");
    EXPECT_EQ(isoLocalTime(stamp()), "2026-12-16T22:50:04.007-05:00");
}

TEST_F(ReadingFormatsTest, GoodReadShowsTheValuesAsTheWindowDoes)
{
    EXPECT_EQ(readingLine(RecordFormat::Csv, goodRead()), "2026-12-17T05:20:04.007+01:30,1,25.34,-1.00,95,ok,26.412");
    EXPECT_EQ(readingLine(RecordFormat::JsonLines, goodRead()),
              R"({"time":"2026-12-17T05:20:04.007+01:30","address":1,"to_c":25.34,"ta_c":-1.00,)"
              R"("emissivity":95,"verdict":"ok","turnaround_ms":26.412})");
}

TEST_F(ReadingFormatsTest, AnswerWithoutValuesLeavesTheirFieldsEmpty)
{
    EXPECT_EQ(readingLine(RecordFormat::Csv, noReply()), "2026-12-17T05:20:04.007+01:30,1,,,,timeout: no reply,");
    EXPECT_EQ(readingLine(RecordFormat::JsonLines, noReply()),
              R"({"time":"2026-12-17T05:20:04.007+01:30","address":1,"to_c":null,)"
              R"("ta_c":null,"emissivity":null,"verdict":"timeout: no reply",)"
              R"("turnaround_ms":null})");
}

// The broker's state is the JSON line without the sensor: its topic names it.
TEST_F(ReadingFormatsTest, StateIsTheJsonLineWithoutTheSensor)
{
    Reading named = goodRead();
    named.sensorName = "kiln";
    named.sensorKey = "kiln";
    EXPECT_EQ(readingStateJson(named), readingLine(RecordFormat::JsonLines, goodRead()));
}

struct LineCase {
    const char* name;
    RecordFormat format;
    const char* sensorName;
    const char* sensorKey;
    std::variant<Verdict, NotRead> outcome;
    bool values;
    const char* line;
};

class ReadingLines : public ReadingFormatsTest, public testing::WithParamInterface<LineCase> {};

// Every form of a reading comes out of one place: the sensor's name and key,
// a read not made, a name no JSON reader would take raw.
TEST_P(ReadingLines, AreWrittenAsEachFormatSays)
{
    const LineCase& c = GetParam();
    Reading reading = c.values ? goodRead() : noReply();
    reading.sensorName = c.sensorName;
    reading.sensorKey = c.sensorKey;
    reading.outcome = c.outcome;
    EXPECT_EQ(readingLine(c.format, reading), c.line);
}

using F = RecordFormat;
const Verdict kOk{Verdict::Kind::Ok};
const Verdict kNoReply{Verdict::Kind::NoReply};

INSTANTIATE_TEST_SUITE_P(
    Formats, ReadingLines,
    testing::Values(
        LineCase{"text_named", F::Text, "kiln", "kiln", kOk, true,
                 "2026-12-17T05:20:04.007+01:30  address 1 (kiln)  TO 25.34 °C  TA -1.00 °C  emissivity 95  ok  "
                 "26.412 ms"},
        LineCase{"text_unnamed_no_reply", F::Text, "", "address-1", kNoReply, false,
                 "2026-12-17T05:20:04.007+01:30  address 1  timeout: no reply"},
        LineCase{"text_port_lost", F::Text, "kiln", "kiln", NotRead::PortLost, false,
                 "2026-12-17T05:20:04.007+01:30  address 1 (kiln)  port lost"},
        LineCase{"csv_named", F::Csv, "kiln", "kiln", kOk, true,
                 "2026-12-17T05:20:04.007+01:30,1,25.34,-1.00,95,ok,26.412"},
        LineCase{"csv_offline", F::Csv, "", "address-1", NotRead::Offline, false,
                 "2026-12-17T05:20:04.007+01:30,1,,,,offline,"},
        LineCase{"json_named", F::JsonLines, "kiln", "kiln", kOk, true,
                 R"({"time":"2026-12-17T05:20:04.007+01:30","address":1,"to_c":25.34,"ta_c":-1.00,)"
                 R"("emissivity":95,"verdict":"ok","turnaround_ms":26.412,"sensor":"kiln"})"},
        LineCase{"json_unnamed_port_lost", F::JsonLines, "", "line2-address-1", NotRead::PortLost, false,
                 R"({"time":"2026-12-17T05:20:04.007+01:30","address":1,"to_c":null,"ta_c":null,)"
                 R"("emissivity":null,"verdict":"port lost","turnaround_ms":null})"},
        LineCase{"json_name_with_control_and_quote", F::JsonLines, "kiln\x01\"2\"", "kiln", kNoReply, false,
                 R"({"time":"2026-12-17T05:20:04.007+01:30","address":1,"to_c":null,"ta_c":null,)"
                 R"("emissivity":null,"verdict":"timeout: no reply","turnaround_ms":null,)"
                 R"("sensor":"kiln\u0001\"2\""})"},
        LineCase{"influx_named", F::Influx, "kiln", "kiln", kOk, true,
                 "thermo_rtu,address=1,sensor=kiln object_celsius=25.34,ambient_celsius=-1.00,emissivity=95i,"
                 "turnaround_ms=26.412,verdict=\"ok\" 1797479404007000000"},
        LineCase{"influx_offline", F::Influx, "", "line2-address-1", NotRead::Offline, false,
                 "thermo_rtu,address=1,sensor=line2-address-1 verdict=\"offline\" 1797479404007000000"}),
    [](const auto& info) { return std::string(info.param.name); });

using Field = LinePoint::Field;

LinePoint influxPoint(Reading record, const std::string& sensor)
{
    record.sensorKey = sensor;
    const std::string line = readingLine(RecordFormat::Influx, record);
    std::string error;
    const std::optional<LinePoint> point = parseLinePoint(line, error);
    EXPECT_TRUE(point) << error << " in: " << line;
    return point.value_or(LinePoint{});
}

TEST_F(ReadingFormatsTest, InfluxPointCarriesTypedFieldsAndNanoseconds)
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

TEST_F(ReadingFormatsTest, InfluxPointWithoutAnswerKeepsOnlyTheVerdict)
{
    const LinePoint point = influxPoint(noReply(), "address-1");
    EXPECT_EQ(point.fields, (std::map<std::string, Field>{{"verdict", std::string("timeout: no reply")}}));
    EXPECT_EQ(point.tags.at("sensor"), "address-1");
    EXPECT_EQ(point.nanoseconds, 1797479404007000000);
}

struct InfluxEscapeCase {
    const char* name;
    const char* sensor;
    Verdict verdict;
};

class InfluxEscapes : public ReadingFormatsTest, public testing::WithParamInterface<InfluxEscapeCase> {};

TEST_P(InfluxEscapes, SurviveAReaderOfTheProtocol)
{
    Reading record = goodRead();
    record.outcome = GetParam().verdict;
    const LinePoint point = influxPoint(record, GetParam().sensor);
    EXPECT_EQ(point.tags.at("sensor"), GetParam().sensor);
    EXPECT_EQ(point.fields.at("verdict"), Field(verdictText(GetParam().verdict)));
    EXPECT_EQ(point.fields.size(), 5u);
}

INSTANTIATE_TEST_SUITE_P(
    Influx, InfluxEscapes,
    testing::Values(InfluxEscapeCase{"plain", "kiln", {Verdict::Kind::Ok}},
                    InfluxEscapeCase{"tag_separators", "kiln 2,east=hot", {Verdict::Kind::Ok}},
                    InfluxEscapeCase{"verdict_with_spaces_and_parentheses", "kiln", {Verdict::Kind::Partial, 0, 7, 15}},
                    InfluxEscapeCase{"verdict_exception", "kiln", {Verdict::Kind::Exception, 2}}),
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

namespace {

// A verdict's words hold no separator today; a field that does stays one
// field, as a spreadsheet reads it.
TEST(CsvField, IsQuotedOnlyWhenItHoldsASeparator)
{
    const std::pair<std::string, std::string> cases[] = {
        {"timeout: no reply", "timeout: no reply"},
        {"", ""},
        {"a,b", "\"a,b\""},
        {"say \"ok\"", "\"say \"\"ok\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\r", "\"cr\r\""},
    };
    for (const auto& [text, field] : cases)
        EXPECT_EQ(csvField(text), field) << text;
}

} // namespace

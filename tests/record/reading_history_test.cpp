/*
 * Checks the bounded series of timed values that ReadingHistory keeps, one each for object
 * temperature, ambient temperature and emissivity. Tests fill a series in order of arrival, then
 * query it by position or by time. Positions count from the oldest reading still held, so they
 * shift when a full series drops one, and ranges of them are half-open. within turns a span of
 * time into such a range, the form that extremes and thinned take.
 */
#include "record/reading_history.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

// Readings one second apart from a round start, values as given.
ValueSeries seriesOf(const std::vector<std::int32_t>& values, std::size_t capacity)
{
    ValueSeries series(capacity);
    for (std::size_t i = 0; i < values.size(); ++i)
        series.append(static_cast<std::int64_t>(i) * 1000, values[i]);
    return series;
}

std::vector<TimedValue> all(const ValueSeries& series)
{
    std::vector<TimedValue> readings;
    for (std::size_t p = 0; p < series.size(); ++p)
        readings.push_back(series.at(p));
    return readings;
}

TEST(ValueSeries, KeepsADayAtOneReadingASecondAndDropsTheOldestFirst)
{
    ValueSeries series;
    ASSERT_EQ(series.capacity(), 86'400u);
    // The 250 surplus readings push out seconds 0 to 249, so position 0 holds i = 250. The newest
    // is i = 86,649, with value 649.
    const std::int64_t readings = 86'400 + 250;
    for (std::int64_t i = 0; i < readings; ++i)
        series.append(i * 1000, static_cast<std::int32_t>(i % 1000));
    EXPECT_EQ(series.size(), 86'400u);
    EXPECT_EQ(series.at(0), (TimedValue{250'000, 250}));
    EXPECT_EQ(series.newest(), (TimedValue{(readings - 1) * 1000, static_cast<std::int32_t>((readings - 1) % 1000)}));
    // Every remaining second is still there, in order.
    EXPECT_EQ(series.within(250'000, (readings - 1) * 1000), (IndexRange{0, 86'400}));
}

// Both times are inclusive, while expected is a half-open range of positions. With 2 s at position
// 0, the span 3000 to 6000 covers positions 1 to 4 and gives {1, 5}. A span without readings gives
// an empty range where its start falls: {8, 8} past the newest, {4, 4} for 6000 to 3000.
struct SpanCase {
    const char* name;
    std::int64_t fromMs;
    std::int64_t toMs;
    IndexRange expected;
};

class SeriesSpan : public testing::TestWithParam<SpanCase> {};

// Capacity 8, ten readings at 0 s .. 9 s: 2 s .. 9 s remain, stored across
// the end of the ring.
TEST_P(SeriesSpan, HoldsTheReadingsWithinBothEnds)
{
    const ValueSeries series = seriesOf({10, 11, 12, 13, 14, 15, 16, 17, 18, 19}, 8);
    EXPECT_EQ(series.within(GetParam().fromMs, GetParam().toMs), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Spans, SeriesSpan,
    testing::Values(SpanCase{"everything", 0, 100'000, {0, 8}}, SpanCase{"both_ends_on_readings", 3000, 6000, {1, 5}},
                    SpanCase{"ends_between_readings", 2500, 6500, {1, 5}}, SpanCase{"one_instant", 4000, 4000, {2, 3}},
                    SpanCase{"before_all", 0, 1999, {0, 0}}, SpanCase{"after_all", 9001, 20'000, {8, 8}},
                    SpanCase{"reversed", 6000, 3000, {4, 4}}, SpanCase{"dropped_readings_are_gone", 0, 1000, {0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ValueSeries, ExtremesOfAnyRangeMatchAScanAcrossTheRingsEnd)
{
    std::mt19937 random(20261217);
    std::uniform_int_distribution<std::int32_t> value(-5000, 5000);
    ValueSeries series(100);
    std::vector<std::int32_t> kept;
    // 337 readings into 100 slots: the ring has wrapped three times, and
    // grew its tree through 1, 2, 4 ... 128 leaves on the way.
    for (int i = 0; i < 337; ++i) {
        const std::int32_t v = value(random);
        series.append(i * 1000, v);
        kept.push_back(v);
    }
    // Trimmed to the 100 values still in the ring, kept[p] is the value at position p, so both
    // sides take the same range.
    kept.erase(kept.begin(), kept.end() - 100);
    // 100 is included because it is a valid end, one past the last position.
    std::uniform_int_distribution<std::size_t> position(0, 100);
    for (int trial = 0; trial < 2000; ++trial) {
        std::size_t first = position(random);
        std::size_t last = position(random);
        if (first > last)
            std::swap(first, last);
        SCOPED_TRACE(testing::Message() << "[" << first << ", " << last << ")");
        const auto extremes = series.extremes({first, last});
        if (first == last) {
            EXPECT_FALSE(extremes);
            continue;
        }
        ASSERT_TRUE(extremes);
        EXPECT_EQ(extremes->lowest.value, *std::min_element(kept.begin() + long(first), kept.begin() + long(last)));
        EXPECT_EQ(extremes->highest.value, *std::max_element(kept.begin() + long(first), kept.begin() + long(last)));
    }
}

TEST(ValueSeries, ExtremesCarryTheirTimes)
{
    const ValueSeries series = seriesOf({5, -3, 8, 8, 0}, 16);
    const auto extremes = series.extremes({0, 5});
    ASSERT_TRUE(extremes);
    EXPECT_EQ(extremes->lowest, (TimedValue{1000, -3}));
    EXPECT_EQ(extremes->highest.value, 8);
    EXPECT_TRUE(extremes->highest.timeMs == 2000 || extremes->highest.timeMs == 3000);
}

// A reading stamped 3000 after one at 5000 is not dropped but stored at 5000, which keeps the
// times in order for lookups by time.
TEST(ValueSeries, TimeSetBackKeepsTheNewestTime)
{
    ValueSeries series(8);
    series.append(5000, 1);
    series.append(3000, 2);
    series.append(6000, 3);
    EXPECT_EQ(all(series), (std::vector<TimedValue>{{5000, 1}, {5000, 2}, {6000, 3}}));
    EXPECT_EQ(series.within(5000, 5000), (IndexRange{0, 2}));
}

TEST(ValueSeries, NearestReadingToAMoment)
{
    const ValueSeries series = seriesOf({10, 11, 12}, 8);
    EXPECT_EQ(series.nearest(-500)->value, 10);
    // 1400 is 400 ms from the reading at 1000 and 600 ms from the one at 2000; at 1600 it is the
    // other way round.
    EXPECT_EQ(series.nearest(1400)->value, 11);
    EXPECT_EQ(series.nearest(1600)->value, 12);
    EXPECT_EQ(series.nearest(99'000)->value, 12);
    EXPECT_FALSE(ValueSeries(8).nearest(0));
}

TEST(ValueSeries, FewReadingsAreDrawnAsTheyAre)
{
    const ValueSeries series = seriesOf({1, 2, 3, 4, 5, 6}, 8);
    // Two columns may hold two points each, so the four readings at positions 1 to 4 fit and none
    // is left out.
    EXPECT_EQ(series.thinned({1, 5}, 2), (std::vector<TimedValue>{{1000, 2}, {2000, 3}, {3000, 4}, {4000, 5}}));
}

TEST(ValueSeries, ThinningKeepsEveryColumnsPeaksInOrder)
{
    // A day of a slow wave with one sharp spike up and one down.
    ValueSeries series;
    // These readings just fill the default capacity, so none is dropped and second i stays at
    // position i, which the last check relies on.
    for (std::int64_t i = 0; i < 86'400; ++i) {
        // Rises from 2000 to 2299, then falls from 2300 to 2001, so both spikes lie far outside
        // the wave.
        std::int32_t v = static_cast<std::int32_t>(2000 + (i % 600 < 300 ? i % 300 : 300 - i % 300));
        if (i == 40'001)
            v = 9000;
        if (i == 70'002)
            v = -4000;
        series.append(i * 1000, v);
    }
    const IndexRange everything = series.within(0, 86'400'000);
    const std::vector<TimedValue> thinned = series.thinned(everything, 800);
    // 800 columns of two points allow at most 1600. A column spans about 108 s of a wave that
    // moves every second, so its lowest and highest readings differ, hence the lower bound.
    EXPECT_LE(thinned.size(), 1600u);
    EXPECT_GE(thinned.size(), 1500u);
    EXPECT_TRUE(std::is_sorted(thinned.begin(), thinned.end(),
                               [](const TimedValue& a, const TimedValue& b) { return a.timeMs < b.timeMs; }));
    EXPECT_NE(std::find(thinned.begin(), thinned.end(), TimedValue{40'001'000, 9000}), thinned.end());
    EXPECT_NE(std::find(thinned.begin(), thinned.end(), TimedValue{70'002'000, -4000}), thinned.end());
    // Every point drawn is a reading.
    for (const TimedValue& point : thinned)
        ASSERT_EQ(series.at(static_cast<std::size_t>(point.timeMs / 1000)), point);
}

TEST(ReadingHistory, TakesEachValueTheRecordHolds)
{
    ReadingHistory history(16);
    Reading full;
    full.time = std::chrono::system_clock::time_point(std::chrono::milliseconds(1'797'479'404'007));
    // 65436 has the same 16 bits as -100, so this pair shows that the object temperature is kept
    // unsigned and the ambient one signed.
    full.objectTemperature = 65436;
    full.ambientTemperature = -100;
    full.emissivity = 95;
    history.add(full);
    Reading temperaturesOnly;
    temperaturesOnly.time = full.time + std::chrono::seconds(1);
    temperaturesOnly.objectTemperature = 2534;
    temperaturesOnly.ambientTemperature = 2200;
    history.add(temperaturesOnly);
    // A reading without values adds nothing, not even a gap. The series may therefore differ in
    // length, and one position need not mean the same moment in two of them.
    history.add(Reading{});

    EXPECT_EQ(all(history.objectTemperature),
              (std::vector<TimedValue>{{1'797'479'404'007, 65436}, {1'797'479'405'007, 2534}}));
    EXPECT_EQ(all(history.ambientTemperature),
              (std::vector<TimedValue>{{1'797'479'404'007, -100}, {1'797'479'405'007, 2200}}));
    EXPECT_EQ(all(history.emissivity), (std::vector<TimedValue>{{1'797'479'404'007, 95}}));
}

} // namespace

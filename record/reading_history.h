#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "exchange/reading.h"

// A day at one reading a second: the most readings each series keeps.
constexpr std::size_t kHistoryCapacity = 86'400;

struct TimedValue {
    std::int64_t timeMs = 0; // milliseconds since the epoch, system clock
    std::int32_t value = 0;  // raw: hundredths of a degree, or the emissivity

    bool operator==(const TimedValue&) const = default;
};

// Positions [first, last) in a series, 0 being its oldest reading.
struct IndexRange {
    std::size_t first = 0;
    std::size_t last = 0;

    std::size_t size() const { return last - first; }
    bool empty() const { return last == first; }
    bool operator==(const IndexRange&) const = default;
};

struct Extremes {
    TimedValue lowest;
    TimedValue highest;
};

// The readings of one quantity, oldest first, bounded: once `capacity`
// readings are held, each new one drops the oldest.
//
// The lowest and highest reading of any range are asked for at every redraw
// of the trend, over up to a day of readings, and once per pixel column when
// a long span is thinned out for drawing. A tree of minima and maxima over the
// storage slots answers each in O(log n); appending updates one path of it.
class ValueSeries {
public:
    explicit ValueSeries(std::size_t capacity = kHistoryCapacity);

    // Times never go back: a reading stamped before the newest one (the system
    // clock was set back) is kept at the newest one's time, so that the times
    // stay sorted for the queries below.
    void append(std::int64_t timeMs, std::int32_t value);

    std::size_t size() const { return m_times.size(); }
    bool empty() const { return m_times.empty(); }
    std::size_t capacity() const { return m_capacity; }

    TimedValue at(std::size_t position) const;
    TimedValue newest() const { return at(size() - 1); }

    // The readings from `fromMs` to `toMs`, both included.
    IndexRange within(std::int64_t fromMs, std::int64_t toMs) const;
    // The reading closest in time to `timeMs`; none when empty.
    std::optional<TimedValue> nearest(std::int64_t timeMs) const;
    // None for an empty range.
    std::optional<Extremes> extremes(IndexRange range) const;
    // The readings of `range` as drawn `buckets` pixel columns wide: all of
    // them when there are at most two a column, else, for each column's time
    // slice, its lowest and its highest reading in the order they came. No
    // peak is lost and at most 2 * `buckets` readings come back.
    std::vector<TimedValue> thinned(IndexRange range, std::size_t buckets) const;

private:
    // Storage slot of a position.
    std::size_t slot(std::size_t position) const;
    std::size_t firstAtOrAfter(std::size_t from, std::size_t to, std::int64_t timeMs) const;
    void rebuildTree();
    void updateTree(std::size_t slot);
    // Positions of the lowest and the highest reading; none for an empty range.
    std::optional<std::pair<std::size_t, std::size_t>> extremePositions(IndexRange range) const;
    // Extremes over slots [first, last), as slots.
    void extremeSlots(std::size_t first, std::size_t last, std::int32_t& lowest, std::int32_t& highest) const;
    std::int32_t lower(std::int32_t a, std::int32_t b) const;
    std::int32_t higher(std::int32_t a, std::int32_t b) const;

    std::size_t m_capacity;
    // Ring storage: grows up to the capacity, then the oldest slot is reused.
    std::vector<std::int64_t> m_times;
    std::vector<std::int32_t> m_values;
    std::size_t m_oldestSlot = 0;
    // Implicit binary tree over the slots, leaves at [m_leaves, 2 * m_leaves):
    // each node holds the slots of its subtree's lowest and highest value
    // (-1: none). Grows by doubling with the storage.
    struct Node {
        std::int32_t lowest = -1;
        std::int32_t highest = -1;
    };
    std::vector<Node> m_tree;
    std::size_t m_leaves = 0;
};

// What the window showed of its answers, one series per quantity.
struct ReadingHistory {
    explicit ReadingHistory(std::size_t capacity = kHistoryCapacity);

    // Appends each value the record holds, at the record's time.
    void add(const Reading& record);

    ValueSeries objectTemperature;
    ValueSeries ambientTemperature;
    ValueSeries emissivity;
};

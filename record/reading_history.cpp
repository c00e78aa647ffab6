#include "record/reading_history.h"

#include <algorithm>
#include <bit>

ValueSeries::ValueSeries(std::size_t capacity) : m_capacity(std::max<std::size_t>(capacity, 1)) {}

void ValueSeries::append(std::int64_t timeMs, std::int32_t value)
{
    if (!empty())
        timeMs = std::max(timeMs, newest().timeMs);
    if (m_times.size() < m_capacity) {
        m_times.push_back(timeMs);
        m_values.push_back(value);
        if (m_times.size() > m_leaves)
            rebuildTree();
        else
            updateTree(m_times.size() - 1);
        return;
    }
    const std::size_t reused = m_oldestSlot;
    m_times[reused] = timeMs;
    m_values[reused] = value;
    m_oldestSlot = reused + 1 == m_capacity ? 0 : reused + 1;
    updateTree(reused);
}

std::size_t ValueSeries::slot(std::size_t position) const
{
    const std::size_t shifted = m_oldestSlot + position;
    return shifted >= m_times.size() ? shifted - m_times.size() : shifted;
}

TimedValue ValueSeries::at(std::size_t position) const
{
    const std::size_t s = slot(position);
    return {m_times[s], m_values[s]};
}

std::size_t ValueSeries::firstAtOrAfter(std::size_t from, std::size_t to, std::int64_t timeMs) const
{
    while (from < to) {
        const std::size_t middle = from + (to - from) / 2;
        if (m_times[slot(middle)] < timeMs)
            from = middle + 1;
        else
            to = middle;
    }
    return from;
}

IndexRange ValueSeries::within(std::int64_t fromMs, std::int64_t toMs) const
{
    const std::size_t first = firstAtOrAfter(0, size(), fromMs);
    if (toMs < fromMs)
        return {first, first};
    return {first, firstAtOrAfter(first, size(), toMs + 1)};
}

std::optional<TimedValue> ValueSeries::nearest(std::int64_t timeMs) const
{
    if (empty())
        return std::nullopt;
    const std::size_t after = firstAtOrAfter(0, size(), timeMs);
    if (after == size())
        return newest();
    if (after == 0)
        return at(0);
    const TimedValue later = at(after);
    const TimedValue earlier = at(after - 1);
    return later.timeMs - timeMs < timeMs - earlier.timeMs ? later : earlier;
}

std::int32_t ValueSeries::lower(std::int32_t a, std::int32_t b) const
{
    if (a < 0)
        return b;
    if (b < 0)
        return a;
    return m_values[static_cast<std::size_t>(b)] < m_values[static_cast<std::size_t>(a)] ? b : a;
}

std::int32_t ValueSeries::higher(std::int32_t a, std::int32_t b) const
{
    if (a < 0)
        return b;
    if (b < 0)
        return a;
    return m_values[static_cast<std::size_t>(b)] > m_values[static_cast<std::size_t>(a)] ? b : a;
}

void ValueSeries::rebuildTree()
{
    m_leaves = std::bit_ceil(m_times.size());
    m_tree.assign(2 * m_leaves, Node{});
    for (std::size_t s = 0; s < m_times.size(); ++s)
        m_tree[m_leaves + s] = {static_cast<std::int32_t>(s), static_cast<std::int32_t>(s)};
    for (std::size_t node = m_leaves - 1; node >= 1; --node) {
        m_tree[node] = {lower(m_tree[2 * node].lowest, m_tree[2 * node + 1].lowest),
                        higher(m_tree[2 * node].highest, m_tree[2 * node + 1].highest)};
    }
}

void ValueSeries::updateTree(std::size_t s)
{
    std::size_t node = m_leaves + s;
    m_tree[node] = {static_cast<std::int32_t>(s), static_cast<std::int32_t>(s)};
    for (node /= 2; node >= 1; node /= 2) {
        m_tree[node] = {lower(m_tree[2 * node].lowest, m_tree[2 * node + 1].lowest),
                        higher(m_tree[2 * node].highest, m_tree[2 * node + 1].highest)};
    }
}

void ValueSeries::extremeSlots(std::size_t first, std::size_t last, std::int32_t& lowest, std::int32_t& highest) const
{
    for (std::size_t a = first + m_leaves, b = last + m_leaves; a < b; a /= 2, b /= 2) {
        if (a & 1) {
            lowest = lower(lowest, m_tree[a].lowest);
            highest = higher(highest, m_tree[a].highest);
            ++a;
        }
        if (b & 1) {
            --b;
            lowest = lower(lowest, m_tree[b].lowest);
            highest = higher(highest, m_tree[b].highest);
        }
    }
}

std::optional<std::pair<std::size_t, std::size_t>> ValueSeries::extremePositions(IndexRange range) const
{
    if (range.empty())
        return std::nullopt;
    std::int32_t lowest = -1;
    std::int32_t highest = -1;
    const std::size_t firstSlot = slot(range.first);
    const std::size_t end = firstSlot + range.size();
    if (end <= m_times.size()) {
        extremeSlots(firstSlot, end, lowest, highest);
    } else {
        // The range wraps around the end of the ring.
        extremeSlots(firstSlot, m_times.size(), lowest, highest);
        extremeSlots(0, end - m_times.size(), lowest, highest);
    }
    const auto position = [this](std::int32_t s) {
        const std::size_t unwrapped = static_cast<std::size_t>(s) + m_times.size() - m_oldestSlot;
        return unwrapped >= m_times.size() ? unwrapped - m_times.size() : unwrapped;
    };
    return std::pair{position(lowest), position(highest)};
}

std::optional<Extremes> ValueSeries::extremes(IndexRange range) const
{
    const auto positions = extremePositions(range);
    if (!positions)
        return std::nullopt;
    return Extremes{at(positions->first), at(positions->second)};
}

std::vector<TimedValue> ValueSeries::thinned(IndexRange range, std::size_t buckets) const
{
    buckets = std::max<std::size_t>(buckets, 1);
    std::vector<TimedValue> points;
    if (range.size() <= 2 * buckets) {
        points.reserve(range.size());
        for (std::size_t p = range.first; p < range.last; ++p)
            points.push_back(at(p));
        return points;
    }
    points.reserve(2 * buckets);
    const std::int64_t fromMs = at(range.first).timeMs;
    const std::int64_t spanMs = at(range.last - 1).timeMs - fromMs + 1;
    std::size_t position = range.first;
    for (std::size_t bucket = 0; bucket < buckets && position < range.last; ++bucket) {
        const std::int64_t sliceEnd =
            fromMs + spanMs * static_cast<std::int64_t>(bucket + 1) / static_cast<std::int64_t>(buckets);
        const std::size_t next = firstAtOrAfter(position, range.last, sliceEnd);
        if (next == position)
            continue;
        const auto [lowest, highest] = *extremePositions({position, next});
        points.push_back(at(std::min(lowest, highest)));
        if (lowest != highest)
            points.push_back(at(std::max(lowest, highest)));
        position = next;
    }
    return points;
}

ReadingHistory::ReadingHistory(std::size_t capacity)
    : objectTemperature(capacity), ambientTemperature(capacity), emissivity(capacity)
{
}

void ReadingHistory::add(const Reading& record)
{
    const std::int64_t timeMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(record.time.time_since_epoch()).count();
    if (record.objectTemperature)
        objectTemperature.append(timeMs, *record.objectTemperature);
    if (record.ambientTemperature)
        ambientTemperature.append(timeMs, *record.ambientTemperature);
    if (record.emissivity)
        emissivity.append(timeMs, *record.emissivity);
}

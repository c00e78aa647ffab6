/*
 * Counts turnarounds in a histogram and reads quantiles back from it. add() picks a bucket with
 * bucketOf(); quantile() sums the counts upwards and turns the bucket it stops in back into a
 * value with lowestOf(), so a change to one mapping needs the same change in the other.
 */
#include "cli/watch/turnaround_stats.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <new>

namespace {

constexpr int kSubBits = 9; // 512 steps per doubling
constexpr std::uint64_t kExactBelow = 2u << kSubBits;
constexpr int kDoublings = 64 - (kSubBits + 1);
constexpr std::size_t kBucketCount = kExactBelow + static_cast<std::size_t>(kDoublings) * (1u << kSubBits);

// 5000 has its highest bit at 12, so shift is 3 and step 625 - 512 = 113: bucket 1024 + 2 * 512 +
// 113 = 2161, shared by 5000 to 5007.
std::size_t bucketOf(std::uint64_t value)
{
    if (value < kExactBelow)
        return static_cast<std::size_t>(value);
    const int highest = std::bit_width(value) - 1; // at least kSubBits + 1
    const int shift = highest - kSubBits;
    const std::uint64_t step = (value >> shift) - (1u << kSubBits);
    return kExactBelow + static_cast<std::size_t>(shift - 1) * (1u << kSubBits) + static_cast<std::size_t>(step);
}

// The smallest value of a bucket.
std::uint64_t lowestOf(std::size_t bucket)
{
    if (bucket < kExactBelow)
        return bucket;
    const std::size_t above = bucket - kExactBelow;
    const int shift = static_cast<int>(above >> kSubBits) + 1;
    const std::uint64_t step = above & ((1u << kSubBits) - 1);
    return (step + (1u << kSubBits)) << shift;
}

} // namespace

TurnaroundStats::TurnaroundStats()
    : m_buckets(static_cast<std::uint64_t*>(std::calloc(kBucketCount, sizeof(std::uint64_t))))
{
    if (!m_buckets)
        throw std::bad_alloc();
}

void TurnaroundStats::Free::operator()(std::uint64_t* buckets) const
{
    std::free(buckets);
}

void TurnaroundStats::add(std::chrono::microseconds turnaround)
{
    // A negative count would become a huge one in the unsigned cast below.
    turnaround = std::max(turnaround, std::chrono::microseconds::zero());
    ++m_buckets[bucketOf(static_cast<std::uint64_t>(turnaround.count()))];
    m_min = m_count == 0 ? turnaround : std::min(m_min, turnaround);
    m_max = m_count == 0 ? turnaround : std::max(m_max, turnaround);
    ++m_count;
}

std::chrono::microseconds TurnaroundStats::quantile(double share) const
{
    if (m_count == 0)
        return std::chrono::microseconds::zero();
    // The rank sought, counted from 1: for the median of 5 values, ceil(2.5) = 3.
    const auto wanted = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::ceil(share * m_count)));
    std::uint64_t seen = 0;
    // Every bucket below the minimum's is empty.
    for (std::size_t bucket = bucketOf(static_cast<std::uint64_t>(m_min.count())); bucket < kBucketCount; ++bucket) {
        seen += m_buckets[bucket];
        if (seen >= wanted) {
            // The bucket's lowest value can lie below the minimum: a lone 5003 is found as 5000
            // and clamped back to 5003.
            const auto value = std::chrono::microseconds(static_cast<long long>(lowestOf(bucket)));
            return std::clamp(value, m_min, m_max);
        }
    }
    return m_max;
}

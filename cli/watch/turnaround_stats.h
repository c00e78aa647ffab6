#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

// Order statistics of turnarounds over a run of any length in fixed memory:
// a histogram exact to the microsecond below 1.024 ms and to within 0.2 %
// above (512 steps per doubling). Minimum and maximum are exact.
class TurnaroundStats {
public:
    TurnaroundStats();

    void add(std::chrono::microseconds turnaround);

    std::uint64_t count() const { return m_count; }
    std::chrono::microseconds min() const { return m_min; }
    std::chrono::microseconds max() const { return m_max; }
    // The smallest value that at least `share` (0 to 1) of the values do not
    // exceed: 0.5 the median, 0.99 the p99. Zero while empty.
    std::chrono::microseconds quantile(double share) const;

private:
    struct Free {
        void operator()(std::uint64_t* buckets) const;
    };
    // From calloc: a block this large comes zeroed from the system, and only
    // the pages where turnarounds fall are ever touched (a run's turnarounds
    // lie close together). Zeroing its 224 KiB by hand cost every start 56
    // page faults.
    std::unique_ptr<std::uint64_t[], Free> m_buckets;
    std::uint64_t m_count = 0;
    std::chrono::microseconds m_min{0};
    std::chrono::microseconds m_max{0};
};

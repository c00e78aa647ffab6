#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "cli/watch/turnaround_stats.h"
#include "exchange/verdict.h"

// What watch says of one sensor at the end: its reads by kind of verdict (an
// exception by its code, another address by its number, a partial answer
// whatever its length), the reads it did not make and why, and the
// turnarounds.
class WatchSummary {
public:
    void add(const Verdict& verdict, std::optional<std::chrono::microseconds> turnaround);

    // Answers of other transactions discarded during a read (Modbus TCP).
    void addDiscarded(std::int32_t frames) { m_discarded += static_cast<std::uint64_t>(frames); }

    // A read not made, and the word its line gave instead of a verdict.
    void addNotRead(const std::string& why);

    // Two lines, each beginning with `prefix`:
    //   reads 9: ok 6, crc-error 3; not read: offline 4; discarded 2 answers of other transactions
    //   turnaround min 30.1 ms, median ..., p99 ..., max ...
    void print(std::FILE* to, const std::string& prefix) const;

private:
    std::uint64_t m_reads = 0;
    std::map<std::pair<Verdict::Kind, std::int32_t>, std::uint64_t> m_byKind;
    std::map<std::string, std::uint64_t> m_notRead;
    std::uint64_t m_discarded = 0;
    TurnaroundStats m_turnarounds;
};

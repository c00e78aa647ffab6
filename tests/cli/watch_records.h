#pragma once

#include <string>
#include <vector>

// One line of watch's CSV log, split into its fields.
struct WatchRecord {
    std::string time, address, to, ta, emissivity, verdict, turnaround;
    // The time as milliseconds, for differences between lines.
    long long milliseconds = 0;
};

// The records of a CSV log after its header line; a line that is not a
// record (another number of fields) is one with the whole line as its
// verdict, so that a comparison shows it.
std::vector<WatchRecord> watchRecords(const std::string& csv);

// The records of one address.
std::vector<WatchRecord> recordsOf(const std::vector<WatchRecord>& records, const std::string& address);

#include "watch_records.h"

#include "cli_process.h"

#include <ctime>
#include <sstream>

namespace {

// "2026-12-17T12:04:12.309+01:00": the lines of one log share their offset,
// so it is left out.
long long millisecondsOf(const std::string& time)
{
    std::tm fields{};
    int millis = 0;
    if (std::sscanf(time.c_str(), "%d-%d-%dT%d:%d:%d.%d", &fields.tm_year, &fields.tm_mon, &fields.tm_mday,
                    &fields.tm_hour, &fields.tm_min, &fields.tm_sec, &millis) != 7)
        return 0;
    fields.tm_year -= 1900;
    fields.tm_mon -= 1;
    return static_cast<long long>(::timegm(&fields)) * 1000 + millis;
}

} // namespace

std::vector<WatchRecord> watchRecords(const std::string& csv)
{
    std::vector<WatchRecord> records;
    const std::vector<std::string> lines = linesOf(csv);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::vector<std::string> fields;
        std::stringstream split(lines[i]);
        for (std::string field; std::getline(split, field, ',');)
            fields.push_back(field);
        if (!lines[i].empty() && lines[i].back() == ',')
            fields.emplace_back();
        if (fields.size() != 7) {
            records.push_back({{}, {}, {}, {}, {}, lines[i], {}, 0});
            continue;
        }
        records.push_back(
            {fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], fields[6], millisecondsOf(fields[0])});
    }
    return records;
}

std::vector<WatchRecord> recordsOf(const std::vector<WatchRecord>& records, const std::string& address)
{
    std::vector<WatchRecord> chosen;
    for (const WatchRecord& record : records) {
        if (record.address == address)
            chosen.push_back(record);
    }
    return chosen;
}

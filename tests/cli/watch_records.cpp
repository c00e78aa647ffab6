#include "watch_records.h"

#include "cli_process.h"
#include "tests/support/log_time.h"

#include <sstream>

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
        records.push_back({fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], fields[6],
                           logTimeMilliseconds(fields[0])});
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

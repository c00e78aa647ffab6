#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

// One answer (or its absence) as the logs keep it: the CLI's `watch` and the
// window's record write the same lines, so that a spreadsheet or a script
// reads both alike.
struct ReadingRecord {
    std::chrono::system_clock::time_point time;
    std::int32_t address = 0;
    // Raw register values, each present only when the answer was good and
    // held that register.
    std::optional<std::uint16_t> objectTemperature;   // hundredths of a degree
    std::optional<std::int16_t> ambientTemperature;   // hundredths of a degree
    std::optional<std::int16_t> emissivity;
    // "ok", "crc-error", "timeout: no reply", ... (the verdict words).
    std::string verdict;
    // From the request's write to the answer's last byte; none without one.
    std::optional<std::chrono::microseconds> turnaround;
};

// "time,address,to_c,ta_c,emissivity,verdict,turnaround_ms"
const std::string& recordCsvHeader();

// One CSV line without its line end; a field holding a comma, a quote or a
// line end is quoted.
std::string recordCsvLine(const ReadingRecord& record);

// The same fields under the same names as one JSON object, without line end.
// Values absent from the answer are null.
std::string recordJsonLine(const ReadingRecord& record);

// One point of InfluxDB's line protocol, without line end: measurement
// thermo_rtu, tags address and sensor (`sensor`, not empty), fields
// object_celsius, ambient_celsius, emissivity (integer), turnaround_ms (each
// only when present) and verdict, and the time in nanoseconds since the epoch.
std::string recordInfluxLine(const ReadingRecord& record, const std::string& sensor);

// `text` as a JSON string, quotes included: every JSON this program writes
// escapes through here, control characters as \u00XX.
std::string jsonString(const std::string& text);

// A duration in milliseconds with three decimals, no unit: "0.412".
std::string millisecondsText(std::chrono::microseconds duration);

// Local time in ISO 8601 with milliseconds and the UTC offset:
// "2026-12-17T04:05:06.789+01:00".
std::string isoLocalTime(std::chrono::system_clock::time_point time);

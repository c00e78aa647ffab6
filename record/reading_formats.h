#pragma once

#include <chrono>
#include <cstdint>
#include <string>

struct Reading;

// Every form a reading is written in: watch's lines (text, CSV, JSON lines,
// InfluxDB's line protocol), the window's record (the same CSV, so that a
// spreadsheet or a script reads both alike) and the broker's state messages.
// Every JSON this program writes escapes through jsonString.
enum class RecordFormat { Text, Csv, JsonLines, Influx };

// One line of `reading` in `format`, without line end:
// - Text: "2026-12-17T05:20:04.007+01:30  address 1 (kiln)  TO 25.34 °C ...
//   ok  26.412 ms", the values only when the answer brought all three.
// - Csv: the fields of recordCsvHeader(); a field holding a comma, a quote or
//   a line end is quoted. The address tells sensors apart.
// - JsonLines: the same fields under the same names as one JSON object,
//   values absent from the answer null, and "sensor" (its name) last for a
//   named sensor.
// - Influx: measurement thermo_rtu, tags address and sensor (its key), fields
//   object_celsius, ambient_celsius, emissivity (integer), turnaround_ms (each
//   only when present) and verdict, and the time in nanoseconds since the
//   epoch.
std::string readingLine(RecordFormat format, const Reading& reading);
// The same, appended to `text`: a caller that keeps `text` for the next line
// formats each CSV line without allocating (the other formats still build
// theirs first).
void appendReadingLine(std::string& text, RecordFormat format, const Reading& reading);

// "time,address,to_c,ta_c,emissivity,verdict,turnaround_ms"
const std::string& recordCsvHeader();

// The JSON object of the JSON lines without the sensor's name: a sensor's
// state message, whose topic names the sensor.
std::string readingStateJson(const Reading& reading);

// The verdict's words ("ok", "crc-error", ...), or in their place why no read
// was made ("offline", "port lost").
std::string outcomeText(const Reading& reading);

// "address 2", or "address 2 (kiln)".
std::string sensorLabel(std::int32_t address, const std::string& name);

// `text` as one CSV field: quoted, its quotes doubled, when it holds a comma,
// a quote or a line end (RFC 4180); as it is otherwise.
std::string csvField(const std::string& text);

// `text` as a JSON string, quotes included, control characters as \u00XX.
std::string jsonString(const std::string& text);

// A duration in milliseconds with three decimals, no unit: "0.412".
std::string millisecondsText(std::chrono::microseconds duration);

// "0.412 ms"
std::string durationText(std::chrono::microseconds duration);

// Local time in ISO 8601 with milliseconds and the UTC offset:
// "2026-12-17T04:05:06.789+01:00".
std::string isoLocalTime(std::chrono::system_clock::time_point time);
// The same, appended to `text`.
void appendIsoLocalTime(std::string& text, std::chrono::system_clock::time_point time);

#include "record/reading_formats.h"

#include "exchange/reading.h"
#include "exchange/sensor_registers.h"

#include <charconv>
#include <cstdio>
#include <ctime>
#include <string_view>

namespace {

std::string temperatureText(std::optional<std::int32_t> hundredths)
{
    return hundredths ? formatHundredths(*hundredths, ".") : std::string();
}

// `value` in decimal, zero-padded to `width` digits.
void appendPadded(std::string& text, long long value, int width)
{
    const bool negative = value < 0;
    const unsigned long long magnitude =
        negative ? 0ull - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    char digits[20];
    char* end = std::to_chars(digits, digits + sizeof digits, magnitude).ptr;
    if (negative)
        text += '-';
    if (end - digits < width)
        text.append(static_cast<std::size_t>(width - (end - digits)), '0');
    text.append(digits, end);
}

// The last `width` decimal digits of `value` (not negative) at `at`.
void putDigits(char* at, long long value, int width)
{
    for (int i = width; i-- > 0; value /= 10)
        at[i] = static_cast<char>('0' + value % 10);
}

void appendMilliseconds(std::string& text, std::chrono::microseconds duration)
{
    const long long us = duration.count();
    appendPadded(text, us / 1000, 1);
    text += '.';
    appendPadded(text, us % 1000, 3);
}

std::string turnaroundText(std::optional<std::chrono::microseconds> turnaround)
{
    return turnaround ? millisecondsText(*turnaround) : std::string();
}

std::string jsonNumber(const std::string& text)
{
    return text.empty() ? "null" : text;
}

// Line protocol escapes a tag's separators (comma, equals sign, space) and,
// inside a quoted string field, the quote and the backslash, each with a
// backslash.
std::string backslashed(const std::string& text, std::string_view special)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        if (special.find(c) != std::string_view::npos)
            escaped += '\\';
        escaped += c;
    }
    return escaped;
}

template <typename T> std::optional<std::int32_t> widened(std::optional<T> value)
{
    return value ? std::optional<std::int32_t>(*value) : std::nullopt;
}

struct Fields {
    std::string time, address, to, ta, emissivity, turnaround;
};

Fields fieldsOf(const Reading& reading)
{
    return {isoLocalTime(reading.time),
            std::to_string(reading.address),
            temperatureText(widened(reading.objectTemperature)),
            temperatureText(widened(reading.ambientTemperature)),
            reading.emissivity ? std::to_string(*reading.emissivity) : std::string(),
            turnaroundText(reading.turnaround)};
}

std::string textLine(const Reading& reading)
{
    std::string line = isoLocalTime(reading.time) + "  " + sensorLabel(reading.address, reading.sensorName);
    if (reading.objectTemperature && reading.ambientTemperature && reading.emissivity)
        line += "  " + sensorValuesText(*reading.objectTemperature, *reading.ambientTemperature, *reading.emissivity);
    line += "  " + outcomeText(reading);
    if (reading.turnaround)
        line += "  " + durationText(*reading.turnaround);
    return line;
}

void appendCsvLine(std::string& line, const Reading& reading)
{
    appendIsoLocalTime(line, reading.time);
    line += ',';
    appendPadded(line, reading.address, 1);
    line += ',';
    if (reading.objectTemperature)
        appendHundredths(line, *reading.objectTemperature, ".");
    line += ',';
    if (reading.ambientTemperature)
        appendHundredths(line, *reading.ambientTemperature, ".");
    line += ',';
    if (reading.emissivity)
        appendPadded(line, *reading.emissivity, 1);
    line += ',';
    line += csvField(outcomeText(reading));
    line += ',';
    if (reading.turnaround)
        appendMilliseconds(line, *reading.turnaround);
}

// The JSON object, without its closing brace.
std::string jsonFields(const Reading& reading)
{
    const Fields f = fieldsOf(reading);
    return "{\"time\":" + jsonString(f.time) + ",\"address\":" + f.address + ",\"to_c\":" + jsonNumber(f.to) +
           ",\"ta_c\":" + jsonNumber(f.ta) + ",\"emissivity\":" + jsonNumber(f.emissivity) +
           ",\"verdict\":" + jsonString(outcomeText(reading)) + ",\"turnaround_ms\":" + jsonNumber(f.turnaround);
}

std::string jsonLine(const Reading& reading)
{
    std::string line = jsonFields(reading);
    if (!reading.sensorName.empty())
        line += ",\"sensor\":" + jsonString(reading.sensorName);
    return line + '}';
}

std::string influxLine(const Reading& reading)
{
    const Fields f = fieldsOf(reading);
    std::string line = "thermo_rtu,address=" + f.address + ",sensor=" + backslashed(reading.sensorKey, ", =") + ' ';
    const auto field = [&line](const char* key, const std::string& value) {
        if (!value.empty())
            line.append(key).append("=").append(value).append(",");
    };
    field("object_celsius", f.to);
    field("ambient_celsius", f.ta);
    field("emissivity", f.emissivity.empty() ? f.emissivity : f.emissivity + 'i');
    field("turnaround_ms", f.turnaround);
    line += "verdict=\"" + backslashed(outcomeText(reading), "\"\\") + "\" ";
    const auto sinceEpoch = std::chrono::duration_cast<std::chrono::nanoseconds>(reading.time.time_since_epoch());
    appendPadded(line, sinceEpoch.count(), 1);
    return line;
}

} // namespace

std::string csvField(const std::string& text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

std::string jsonString(const std::string& text)
{
    std::string quoted = "\"";
    for (const char c : text) {
        switch (c) {
        case '"':
            quoted += "\\\"";
            break;
        case '\\':
            quoted += "\\\\";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                quoted += escaped;
            } else {
                quoted += c;
            }
        }
    }
    return quoted + '"';
}

std::string millisecondsText(std::chrono::microseconds duration)
{
    std::string text;
    appendMilliseconds(text, duration);
    return text;
}

std::string durationText(std::chrono::microseconds duration)
{
    return millisecondsText(duration) + " ms";
}

const std::string& recordCsvHeader()
{
    static const std::string header = "time,address,to_c,ta_c,emissivity,verdict,turnaround_ms";
    return header;
}

std::string readingLine(RecordFormat format, const Reading& reading)
{
    std::string line;
    appendReadingLine(line, format, reading);
    return line;
}

void appendReadingLine(std::string& text, RecordFormat format, const Reading& reading)
{
    switch (format) {
    case RecordFormat::Csv:
        appendCsvLine(text, reading);
        return;
    case RecordFormat::JsonLines:
        text += jsonLine(reading);
        return;
    case RecordFormat::Influx:
        text += influxLine(reading);
        return;
    case RecordFormat::Text:
        break;
    }
    text += textLine(reading);
}

std::string readingStateJson(const Reading& reading)
{
    return jsonFields(reading) + '}';
}

std::string outcomeText(const Reading& reading)
{
    if (const Verdict* verdict = reading.verdict())
        return verdictText(*verdict);
    switch (std::get<NotRead>(reading.outcome)) {
    case NotRead::Offline:
        return "offline";
    case NotRead::PortLost:
        break;
    }
    return "port lost";
}

std::string sensorLabel(std::int32_t address, const std::string& name)
{
    std::string label = "address " + std::to_string(address);
    if (!name.empty())
        label += " (" + name + ")";
    return label;
}

std::string isoLocalTime(std::chrono::system_clock::time_point time)
{
    std::string text;
    appendIsoLocalTime(text, time);
    return text;
}

void appendIsoLocalTime(std::string& text, std::chrono::system_clock::time_point time)
{
    const auto sinceEpoch = time.time_since_epoch();
    auto seconds = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch - seconds).count();
    const std::time_t whole = static_cast<std::time_t>(seconds.count());
    std::tm local{};
    localtime_r(&whole, &local);
    const long offsetMinutes = local.tm_gmtoff / 60;
    const long offsetMagnitude = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    appendPadded(text, local.tm_year + 1900L, 4);
    // The rest has a fixed size: written in place, then added in one step.
    char rest[] = "-MM-DDThh:mm:ss.sss+hh:mm";
    putDigits(rest + 1, local.tm_mon + 1, 2);
    putDigits(rest + 4, local.tm_mday, 2);
    putDigits(rest + 7, local.tm_hour, 2);
    putDigits(rest + 10, local.tm_min, 2);
    putDigits(rest + 13, local.tm_sec, 2);
    putDigits(rest + 16, millis, 3);
    rest[19] = offsetMinutes < 0 ? '-' : '+';
    putDigits(rest + 20, offsetMagnitude / 60, 2);
    putDigits(rest + 23, offsetMagnitude % 60, 2);
    text.append(rest, sizeof rest - 1);
}

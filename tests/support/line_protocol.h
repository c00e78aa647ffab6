#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>

// A reader of InfluxDB's line protocol, written from its published grammar
// rather than from our writer, so that a test catches a point Telegraf would
// refuse or read otherwise: escapes, field types, the timestamp.
struct LinePoint {
    using Field = std::variant<double, std::int64_t, std::string, bool>;

    std::string measurement;
    std::map<std::string, std::string> tags;
    std::map<std::string, Field> fields;
    std::optional<std::int64_t> nanoseconds;
};

// The point, or none with `error` saying where the line breaks the grammar.
std::optional<LinePoint> parseLinePoint(const std::string& line, std::string& error);

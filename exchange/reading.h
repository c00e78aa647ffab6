#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "exchange/verdict.h"

// Why a reading holds no read: the sensor counts as offline and its try is
// not due, or the port is lost.
enum class NotRead { Offline, PortLost };

// One read of a sensor (or one not made), as every output takes it: the lines
// of `watch` and of the window's record, the metrics, the broker's states.
// Each output writes it through the one formats file (record/reading_formats).
struct Reading {
    std::chrono::system_clock::time_point time;
    std::int32_t address = 0;
    // The sensor's name as given (empty when it has none), and the key that
    // names it in topics, labels and tags (empty where nothing names it: the
    // window).
    std::string sensorName;
    std::string sensorKey;
    // Raw register values, each present only when the answer was good and
    // held that register.
    std::optional<std::uint16_t> objectTemperature; // hundredths of a degree
    std::optional<std::int16_t> ambientTemperature; // hundredths of a degree
    std::optional<std::int16_t> emissivity;
    // How the read ended, or why none was made.
    std::variant<Verdict, NotRead> outcome;
    // From the request's write to the answer's last byte; none without one.
    std::optional<std::chrono::microseconds> turnaround;

    // The read's verdict; null when no read was made.
    const Verdict* verdict() const { return std::get_if<Verdict>(&outcome); }
};

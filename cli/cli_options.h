#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/command_port.h"
#include "cli/usage_error.h"
#include "exchange/line_echo.h"
#include "modbus/line_rules.h"
#include "publish/mqtt_settings.h"

enum class Command { Read, Watch, Write, Emissivity, Scan, Raw, Ports };

enum class RecordFormat { Text, Csv, JsonLines, Influx };

// A sensor that watch reads: its address and, when given one, its name.
struct WatchedSensor {
    std::uint8_t address = 1;
    std::string name; // letters, digits, '_' and '-'; empty: none

    bool operator==(const WatchedSensor&) const = default;
};

// The command line, checked and with every default filled in.
struct CliOptions {
    bool help = false;
    bool version = false;

    Command command = Command::Read;
    std::string port;
    // The port when it is a network stream (rtu+tcp:// or tcp://); none for
    // a serial port.
    std::optional<StreamPortName> stream;
    LineSettings line; // 9600 bit/s 8N2 unless told
    std::uint8_t address = 1;
    std::chrono::milliseconds timeout{1000};
    // Whether the line returns each request before the answer.
    LineEcho echo = LineEcho::Off;
    // RS-485 mode and low latency, asked of the port's driver.
    PortModes portModes;
    // The idle gap before each request; none: the port's default (a frame
    // gap of a serial line, none on a network stream).
    std::optional<std::chrono::milliseconds> gap;

    // read: the registers; 0-4 unless --start or --count is given.
    std::uint16_t start = 0;
    std::uint16_t count = 5;
    bool registersChosen = false;

    // watch: the sensors, in the order each round reads them.
    std::vector<WatchedSensor> sensors;
    std::chrono::milliseconds interval{1000};
    std::optional<std::uint64_t> rounds; // none: until stopped
    RecordFormat format = RecordFormat::Text;
    std::string output; // empty: standard output
    // "HOST:PORT" to serve metrics on; empty: none.
    std::string metricsEndpoint;
    // Tells this watch's keys, topics and client id from another's on the
    // same broker or server; empty: none.
    std::string instance;
    // The broker to publish to; none: none.
    std::optional<MqttSettings> mqtt;
    std::string mqttCredentials; // a file: the user, then the password

    // write (and emissivity with a value)
    std::uint16_t registerNumber = 0;
    std::uint16_t value = 0;
    bool valueGiven = false;

    // scan
    std::vector<std::uint8_t> addresses;
    std::vector<std::int32_t> bauds;
    std::vector<LineSettings> framings; // their parity and stop bits, tried at each speed
    bool first = false;

    // raw: the bytes to send, without their CRC
    std::vector<std::uint8_t> rawBytes;
};

// The arguments after the program's name, and the options of the file that
// --config names where the command line does not give them. Throws
// UsageError.
CliOptions parseCliOptions(const std::vector<std::string>& arguments);

// "mqtt://HOST[:PORT]" (1883 unless given) or "mqtts://HOST[:PORT]" (TLS,
// 8883); an IPv6 address comes in brackets. A URL with user information
// (user:password@host) is refused without being repeated: the user and
// password come from --mqtt-credentials. `what` names the option in
// messages. Throws UsageError.
MqttSettings parseMqttUrl(const std::string& url, const std::string& what);

// What --help prints.
const char* cliUsage();

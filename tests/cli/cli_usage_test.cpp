// The command line itself: bad options and arguments end with exit 2, one
// line naming what is wrong and a hint to --help, before any port is touched.

#include "cli_process.h"

#include "version.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string kHint = "Try 'thermo-rtu-cli --help'.";

struct UsageCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string message;
};

class BadCommandLine : public testing::TestWithParam<UsageCase> {};

TEST_P(BadCommandLine, ExitsWithCode2NamingTheFault)
{
    const ProcessResult result = runCli(GetParam().arguments);
    EXPECT_EQ(result.status, 2) << result.err;
    EXPECT_EQ(linesOf(result.err), (std::vector<std::string>{"thermo-rtu-cli: " + GetParam().message, kHint}));
    EXPECT_EQ(result.out, "");
}

// The port named here does not exist: each case must fail before opening it.
const std::string kPort = "--port=/dev/thermo-rtu-no-port";

INSTANTIATE_TEST_SUITE_P(
    Faults, BadCommandLine,
    testing::Values(
        UsageCase{"no_command", {kPort}, "no command given"},
        UsageCase{"unknown_command", {kPort, "frobnicate"}, "unknown command 'frobnicate'"},
        UsageCase{"unknown_option", {kPort, "read", "--colour", "red"}, "unknown option '--colour'"},
        UsageCase{"baud_and_speed_both",
                  {kPort, "--baud", "9600", "--speed", "19200", "read"},
                  "--speed: the same as --baud; give one of them"},
        UsageCase{
            "speed_by_its_other_name_in_words", {kPort, "--speed", "fast", "read"}, "--speed: 'fast' is not a number"},
        UsageCase{"parity_mark", {kPort, "--parity", "mark", "read"}, "--parity: 'mark' is none of none, even, odd"},
        UsageCase{"stop_bits_3", {kPort, "--stop-bits", "3", "read"}, "--stop-bits: 3 is out of range (1 to 2)"},
        UsageCase{"scan_framing_with_7_data_bits",
                  {kPort, "scan", "--framings", "8N2,7E1"},
                  "--framings: '7E1' is not a framing such as 8N2, 8N1, 8E1, 8O1"},
        UsageCase{"framings_for_a_read", {kPort, "read", "--framings", "8N1"}, "--framings: not an option of read"},
        UsageCase{"unknown_short_option", {kPort, "read", "-x"}, "unknown option '-x'"},
        UsageCase{"no_port", {"read"}, "--port: required (the serial port, e.g. --port ttyUSB0)"},
        UsageCase{"empty_port", {"--port", "", "read"}, "--port: required (the serial port, e.g. --port ttyUSB0)"},
        UsageCase{"option_without_its_value", {kPort, "read", "--timeout"}, "--timeout: needs a value"},
        UsageCase{"option_took_the_command_as_its_value",
                  {kPort, "--baud", "read"},
                  "--baud: needs a value ('read' is a command)"},
        UsageCase{"port_took_the_command_as_its_value",
                  {"--address", "3", "--port", "watch"},
                  "--port: needs a value ('watch' is a command)"},
        UsageCase{"flag_with_a_value", {kPort, "scan", "--first=yes"}, "--first: takes no value"},
        UsageCase{"speed_in_words", {kPort, "--baud", "fast", "read"}, "--baud: 'fast' is not a number"},
        UsageCase{"speed_with_trailing_text", {kPort, "--baud", "9600bd", "read"}, "--baud: '9600bd' is not a number"},
        UsageCase{"speed_zero", {kPort, "--baud", "0", "read"}, "--baud: 0 is out of range (50 to 4000000)"},
        UsageCase{"address_0", {kPort, "--address", "0", "read"}, "--address: 0 is out of range (1 to 247)"},
        UsageCase{"address_248", {kPort, "--address", "248", "read"}, "--address: 248 is out of range (1 to 247)"},
        UsageCase{"address_in_hex_beyond_247",
                  {kPort, "--address", "0xF8", "read"},
                  "--address: 0xF8 is out of range (1 to 247)"},
        UsageCase{"address_negative", {kPort, "--address", "-1", "read"}, "--address: -1 is out of range (1 to 247)"},
        UsageCase{"hex_without_digits", {kPort, "--address", "0x", "read"}, "--address: '0x' is not a number"},
        UsageCase{"timeout_zero", {kPort, "--timeout", "0", "read"}, "--timeout: 0 is out of range (1 to 86400000)"},
        UsageCase{"option_of_another_command", {kPort, "read", "--interval", "5"}, "--interval: not an option of read"},
        UsageCase{"read_with_an_argument", {kPort, "read", "now"}, "read: unexpected argument 'now'"},
        UsageCase{"read_count_over_125", {kPort, "read", "--count", "126"}, "--count: 126 is out of range (1 to 125)"},
        UsageCase{"read_past_register_65535",
                  {kPort, "read", "--start", "65535", "--count", "2"},
                  "--count: 2 registers from 65535 go past register 65535"},
        UsageCase{"watch_format_unknown",
                  {kPort, "watch", "--format", "xml"},
                  "--format: 'xml' is none of text, csv, jsonl, influx"},
        UsageCase{"watch_count_zero",
                  {kPort, "watch", "--count", "0"},
                  "--count: 0 is out of range (1 to 9223372036854775807)"},
        UsageCase{"watch_negative_interval",
                  {kPort, "watch", "--interval", "-5"},
                  "--interval: -5 is out of range (0 to 86400000)"},
        UsageCase{"watch_output_in_a_missing_folder",
                  {kPort, "watch", "--output", "/thermo-rtu-no-folder/log.csv"},
                  "--output: /thermo-rtu-no-folder/log.csv: No such file or directory"},
        UsageCase{"mqtt_user_and_password_in_the_url",
                  {kPort, "watch", "--mqtt", "mqtt://plant:s3cret@127.0.0.1"},
                  "--mqtt: the URL holds a user or password, which would show in process lists and logs; give "
                  "them in a file with --mqtt-credentials FILE"},
        UsageCase{"mqtt_ca_without_tls",
                  {kPort, "watch", "--mqtt", "mqtt://127.0.0.1", "--mqtt-ca", "ca.crt"},
                  "--mqtt-ca: needs an mqtts:// broker"},
        // Names every consumer takes as they are: Home Assistant's node ids,
        // JSON, topics.
        UsageCase{"instance_with_a_dot",
                  {kPort, "watch", "--instance", "line.2"},
                  "--instance: 'line.2' is not a name (letters, digits, '_' and '-')"},
        UsageCase{"instance_empty",
                  {kPort, "watch", "--instance="},
                  "--instance: '' is not a name (letters, digits, '_' and '-')"},
        UsageCase{"base_topic_with_a_quote",
                  {kPort, "watch", "--mqtt", "mqtt://127.0.0.1", "--mqtt-topic", "plant/\"kiln\""},
                  "--mqtt-topic: 'plant/\"kiln\"' is not names (letters, digits, '_' and '-') between '/'"},
        UsageCase{"base_topic_with_a_blank",
                  {kPort, "watch", "--mqtt", "mqtt://127.0.0.1", "--mqtt-topic", "plant/line 2"},
                  "--mqtt-topic: 'plant/line 2' is not names (letters, digits, '_' and '-') between '/'"},
        UsageCase{"base_topic_with_an_empty_level",
                  {kPort, "watch", "--mqtt", "mqtt://127.0.0.1", "--mqtt-topic", "plant//kiln"},
                  "--mqtt-topic: 'plant//kiln' is not names (letters, digits, '_' and '-') between '/'"},
        UsageCase{"base_topic_with_a_wildcard",
                  {kPort, "watch", "--mqtt", "mqtt://127.0.0.1", "--mqtt-topic", "plant/#"},
                  "--mqtt-topic: 'plant/#' is not names (letters, digits, '_' and '-') between '/'"},
        UsageCase{"discovery_prefix_with_a_backslash",
                  {kPort, "watch", "--mqtt", "mqtt://127.0.0.1", "--ha-discovery", "--ha-discovery-prefix", "ha\\x"},
                  "--ha-discovery-prefix: 'ha\\x' is not a name (letters, digits, '_' and '-')"},
        UsageCase{
            "discovery_prefix_with_a_dot",
            {kPort, "watch", "--mqtt", "mqtt://127.0.0.1", "--ha-discovery", "--ha-discovery-prefix", "home.assistant"},
            "--ha-discovery-prefix: 'home.assistant' is not a name (letters, digits, '_' and '-')"},
        UsageCase{"sensor_named_as_an_unnamed_ones_key",
                  {kPort, "watch", "--address", "1,2", "--sensor", "2=address-1"},
                  "--sensor: 'address-1' is already the key of the sensor at address 1, which has no name"},
        UsageCase{"sensor_named_as_an_unnamed_ones_key_with_an_instance",
                  {kPort, "watch", "--instance", "line2", "--address", "1,2", "--sensor", "2=line2-address-1"},
                  "--sensor: 'line2-address-1' is already the key of the sensor at address 1, which has no name"},
        UsageCase{"mqtt_client_id_empty",
                  {kPort, "watch", "--mqtt", "mqtt://127.0.0.1", "--mqtt-client-id="},
                  "--mqtt-client-id: needs an id"},
        UsageCase{"mqtt_client_id_without_a_broker",
                  {kPort, "watch", "--mqtt-client-id", "plant-1"},
                  "--mqtt-client-id: needs --mqtt"},
        UsageCase{"write_without_value", {kPort, "write", "2"}, "write: needs REGISTER and VALUE"},
        UsageCase{"write_value_beyond_16_bits",
                  {kPort, "write", "2", "65536"},
                  "VALUE: 65536 is out of range (-32768 to 65535)"},
        UsageCase{"write_register_beyond_16_bits",
                  {kPort, "write", "0x10000", "1"},
                  "REGISTER: 0x10000 is out of range (0 to 65535)"},
        UsageCase{"emissivity_0", {kPort, "emissivity", "0"}, "VALUE: 0 is out of range (1 to 100)"},
        UsageCase{"emissivity_101", {kPort, "emissivity", "101"}, "VALUE: 101 is out of range (1 to 100)"},
        UsageCase{"emissivity_1000", {kPort, "emissivity", "1000"}, "VALUE: 1000 is out of range (1 to 100)"},
        UsageCase{"emissivity_negative", {kPort, "emissivity", "-5"}, "VALUE: -5 is out of range (1 to 100)"},
        UsageCase{"emissivity_beyond_a_signed_register",
                  {kPort, "emissivity", "40000"},
                  "VALUE: 40000 is out of range (1 to 100)"},
        UsageCase{"emissivity_with_two_values", {kPort, "emissivity", "1", "2"}, "emissivity: unexpected argument '2'"},
        UsageCase{"scan_list_with_an_empty_item",
                  {kPort, "scan", "--addresses", "1,,3"},
                  "--addresses: '1,,3' has an empty item"},
        UsageCase{"scan_range_going_down",
                  {kPort, "scan", "--addresses", "10-1"},
                  "--addresses: '10-1' is a range that goes down"},
        UsageCase{"scan_address_beyond_247",
                  {kPort, "scan", "--addresses", "1-250"},
                  "--addresses: 250 is out of range (1 to 247)"},
        UsageCase{"scan_speed_in_words", {kPort, "scan", "--bauds", "9600,fast"}, "--bauds: 'fast' is not a number"},
        UsageCase{"raw_without_bytes", {kPort, "raw"}, "raw: needs HEX, the bytes to send"},
        UsageCase{"raw_with_a_letter_beyond_f", {kPort, "raw", "01 0G"}, "raw: 'G' is not a hex digit"},
        UsageCase{"raw_with_three_digits_between_separators",
                  {kPort, "raw", "010", "300"},
                  "raw: '010' is an odd number of hex digits (each byte is two)"},
        UsageCase{"raw_with_a_lone_digit",
                  {kPort, "raw", "01:03:0:00"},
                  "raw: '0' is an odd number of hex digits (each byte is two)"},
        UsageCase{"raw_with_an_odd_run_at_the_end",
                  {kPort, "raw", "0103000000050"},
                  "raw: '0103000000050' is an odd number of hex digits (each byte is two)"},
        UsageCase{"echo_yes", {kPort, "--echo", "yes", "read"}, "--echo: 'yes' is none of on, off, auto"},
        UsageCase{
            "rs485_delays_without_rs485", {kPort, "--rs485-delays", "1,1", "read"}, "--rs485-delays: needs --rs485"},
        UsageCase{"rs485_delays_one_given",
                  {kPort, "--rs485", "--rs485-delays", "1", "read"},
                  "--rs485-delays: '1' is not BEFORE,AFTER in milliseconds"},
        UsageCase{"rs485_delay_beyond_the_kernels",
                  {kPort, "--rs485", "--rs485-delays", "0,101", "read"},
                  "--rs485-delays: 101 is out of range (0 to 100)"},
        UsageCase{"echo_for_the_listing_of_ports", {"--echo", "on", "ports"}, "--echo: not an option of ports"},
        UsageCase{"port_for_the_listing_of_ports", {kPort, "ports"}, "--port: not an option of ports"},
        UsageCase{"ports_with_an_argument", {"ports", "ttyUSB0"}, "ports: unexpected argument 'ttyUSB0'"},
        UsageCase{"serve_without_a_listening_port",
                  {kPort, "serve"},
                  "serve: needs --listen or --listen-rtu (where clients reach the bus)"},
        UsageCase{"serve_listening_on_no_port",
                  {kPort, "serve", "--listen", "127.0.0.1:"},
                  "--listen: '127.0.0.1:' is not [ADDRESS:]PORT (an IPv6 address in brackets, port 0 to 65535)"},
        UsageCase{"serve_both_on_one_port",
                  {kPort, "serve", "--listen", "1502", "--listen-rtu", "127.0.0.1:1502"},
                  "--listen-rtu: the same address as --listen"},
        UsageCase{"client_idle_of_a_watch_that_serves_nobody",
                  {kPort, "watch", "--client-idle", "5"},
                  "--client-idle: needs --serve or --serve-rtu"},
        UsageCase{"no_clients_at_all",
                  {kPort, "serve", "--listen", "1502", "--max-clients", "0"},
                  "--max-clients: 0 is out of range (1 to 1024)"},
        UsageCase{"listen_for_a_read", {kPort, "read", "--listen", "1502"}, "--listen: not an option of read"},
        UsageCase{"raw_with_one_byte",
                  {kPort, "raw", "01"},
                  "raw: needs at least an address and a function code, e.g. '01 03 00 00 00 05'"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CommandLine, HelpShowsTheUsageOnStandardOutput)
{
    const ProcessResult result = runCli({"--help"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out.rfind("Usage: thermo-rtu-cli [OPTIONS] COMMAND [ARGS]\n", 0), 0u) << result.out;
    for (const char* command : {"read", "watch", "write", "emissivity", "scan", "raw", "ports", "serve"})
        EXPECT_NE(result.out.find("\n  " + std::string(command) + " "), std::string::npos) << command;
    EXPECT_EQ(result.err, "");
}

TEST(CommandLine, VersionIsTheProjectsVersion)
{
    const ProcessResult result = runCli({"--version"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, std::string("thermo-rtu-cli ") + kThermoVersion + "\n");
}

} // namespace

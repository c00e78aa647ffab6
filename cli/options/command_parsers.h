#pragma once

#include "cli/cli_options.h"
#include "cli/options/given_options.h"

#include <string>

// Each command's part of parseCliOptions: reads its options and arguments
// from what was given into `options`, whose line options are read already.
// Each throws UsageError.

// The line options every command but ports shares: the port, speed,
// framing, address, timeout, echo, RS-485 mode and low latency.
void parseLineOptions(const GivenCommandLine& given, CliOptions& options);
// The speed given, under either of its names; null when none.
const GivenValue* givenSpeed(const GivenCommandLine& given);

void parseReadOptions(const GivenCommandLine& given, CliOptions& options);
void parseWatchOptions(const GivenCommandLine& given, CliOptions& options);
// What watch and sniff share: the sensors whose readings they give (--address,
// --sensor, --instance), the format of their lines, metrics and the broker.
void parseReadingOptions(const GivenCommandLine& given, CliOptions& options);
void parseSniffOptions(const GivenCommandLine& given, CliOptions& options);
// watch's broker: --mqtt and the options that need it.
void parseWatchMqttOptions(const GivenCommandLine& given, CliOptions& options);
void parseWriteOptions(const GivenCommandLine& given, CliOptions& options);
void parseEmissivityOptions(const GivenCommandLine& given, CliOptions& options);
void parseScanOptions(const GivenCommandLine& given, CliOptions& options);
void parseRawOptions(const GivenCommandLine& given, CliOptions& options);
void parseServeOptions(const GivenCommandLine& given, CliOptions& options);
// Where clients reach the bus (serve's --listen and --listen-rtu, watch's
// --serve and --serve-rtu, named by the last two) and --addresses,
// --client-idle and --max-clients, which need one of them.
void parseServerOptions(const GivenCommandLine& given, CliOptions& options, const char* modbusTcpName,
                        const char* rtuOverTcpName);

// What names a sensor, an instance or a topic's level: letters, digits, '_'
// and '-', the characters every consumer takes as they are (Home Assistant's
// node ids, JSON, topics, labels).
bool isName(const std::string& text);
// `text` when it is a name; throws UsageError naming `what` otherwise.
std::string checkedName(const std::string& text, const std::string& what);

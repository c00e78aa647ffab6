/*
 * Reads the options that describe the line into CliOptions, and refuses combinations that cannot
 * hold together. options.command must be set before the call, since it decides whether a port is
 * required and who reads --address. The port comes first because it may fill options.stream, and
 * the checks for network ports come last because they need the echo as read.
 */
#include "cli/options/command_parsers.h"

#include "cli/options/option_numbers.h"
#include "serial/rs485_mode.h"

namespace {

// --speed is the window's and the simulator's other name for --baud.
const char* speedName(const GivenCommandLine& given)
{
    // Also answers "--speed" when neither name was given, so test givenSpeed for null before using
    // this name in a message.
    return given.option("--baud") != nullptr ? "--baud" : "--speed";
}

// A network stream has no driver of this machine's to set modes of, and over
// Modbus TCP the gateway's line and its echo are the gateway's own business.
// The speed and framing stay: they are the line behind the gateway, by which
// answers are timed.
void checkStreamLineOptions(const GivenCommandLine& given, const CliOptions& options)
{
    for (const char* const name : {"--rs485", "--rs485-delays", "--low-latency"}) {
        if (given.option(name) != nullptr)
            throw UsageError(given.what(name) + ": for a serial port of this machine; " + options.port +
                             " is a network port");
    }
    // Reads options.stream without a test, so the function may be called only when the port is a
    // network port.
    if (options.stream->framing == StreamPortName::Framing::ModbusTcp && options.echo != LineEcho::Off)
        throw UsageError(given.what("--echo") + ": a Modbus TCP gateway keeps its line's echo to itself; " +
                         options.port + " never returns a request");
}

} // namespace

const GivenValue* givenSpeed(const GivenCommandLine& given)
{
    return given.option(speedName(given));
}

void parseLineOptions(const GivenCommandLine& given, CliOptions& options)
{
    const auto option = [&](const char* name) { return given.option(name); };
    const auto what = [&](const char* name) { return given.what(name); };
    const GivenValue* port = option("--port");
    // An empty port, as in "--port=", counts as missing.
    if (options.command != Command::Ports && (port == nullptr || port->text.empty()))
        throw UsageError("--port: required (the serial port, e.g. --port ttyUSB0)");
    if (port != nullptr) {
        options.port = port->text;
        try {
            // A bad network address has an exception type of its own; it is turned into UsageError
            // so that the message names the option and, where there is one, the config file's
            // line.
            options.stream = parseStreamPortName(options.port);
        } catch (const StreamAddressError& error) {
            throw UsageError(what("--port") + ": " + error.what());
        }
    }
    // One of its two names, not both.
    if (option("--baud") != nullptr && option("--speed") != nullptr)
        throw UsageError(what("--speed") + ": the same as --baud; give one of them");
    // With both names ruled out above, speedName yields the one that was given.
    if (const GivenValue* const speed = givenSpeed(given))
        options.line.baud =
            static_cast<std::int32_t>(parseNumber(speed->text, what(speedName(given)), kLowestBaud, kHighestBaud));
    if (const GivenValue* parity = option("--parity")) {
        if (parity->text == "none")
            options.line.parity = Parity::None;
        else if (parity->text == "even")
            options.line.parity = Parity::Even;
        else if (parity->text == "odd")
            options.line.parity = Parity::Odd;
        else
            throw UsageError(what("--parity") + ": '" + parity->text + "' is none of none, even, odd");
    }
    if (const GivenValue* stopBits = option("--stop-bits"))
        options.line.stopBits = static_cast<std::int32_t>(parseNumber(stopBits->text, what("--stop-bits"), 1, 2));
    // For watch and sniff --address chooses the sensors to give readings of and is read by
    // parseReadingOptions, so it must not be held to a single number here.
    if (const GivenValue* address = option("--address");
        address != nullptr && options.command != Command::Watch && options.command != Command::Sniff)
        options.address = static_cast<std::uint8_t>(parseNumber(address->text, what("--address"), 1, kMaxAddress));
    if (const GivenValue* timeout = option("--timeout"))
        options.timeout = std::chrono::milliseconds(parseNumber(timeout->text, what("--timeout"), 1, kLongestSpan));
    if (const GivenValue* echo = option("--echo")) {
        const std::optional<LineEcho> named = lineEchoNamed(echo->text);
        if (!named)
            throw UsageError(what("--echo") + ": '" + echo->text + "' is none of on, off, auto");
        options.echo = *named;
    }
    if (option("--rs485") != nullptr)
        options.portModes.rs485 = Rs485Mode{};
    // Has to follow --rs485, whose default mode doubles as the sign that it was given. The parsed
    // mode then replaces that default as a whole.
    if (const GivenValue* delays = option("--rs485-delays")) {
        if (!options.portModes.rs485)
            throw UsageError(what("--rs485-delays") + ": needs --rs485");
        std::string error;
        const std::optional<Rs485Mode> mode = parseRs485Delays(delays->text, error);
        if (!mode)
            throw UsageError(what("--rs485-delays") + ": " + error);
        options.portModes.rs485 = mode;
    }
    options.portModes.lowLatency = option("--low-latency") != nullptr;
    // Zero is a valid gap, whereas the timeout must be at least 1 ms.
    if (const GivenValue* gap = option("--gap"))
        options.gap = std::chrono::milliseconds(parseNumber(gap->text, what("--gap"), 0, kLongestSpan));
    // options.stream is set only for a network port, so a serial port skips these checks.
    if (options.stream)
        checkStreamLineOptions(given, options);
}

#include "sim/sim_options.h"

#include "sim/address_list.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>

namespace {

constexpr std::int64_t kMaxBaud = 4'000'000;
constexpr std::int64_t kMaxMilliseconds = 3'600'000;
constexpr std::int64_t kMaxTapChunk = 1000;
// The kernel's own limit on each RS-485 delay.
constexpr std::int64_t kMaxRs485Delay = 100;

template <typename Number>
std::optional<Number> parseNumber(std::string_view text)
{
    Number value{};
    const char* end = text.data() + text.size();
    const auto [next, status] = std::from_chars(text.data(), end, value);
    if (status != std::errc() || next != end || text.empty())
        return std::nullopt;
    return value;
}

// Decimal, or hex after 0x or $, as the other programs take numbers; a
// leading minus for either.
std::optional<std::int64_t> parseInteger(std::string_view text, std::int64_t min, std::int64_t max)
{
    const bool negative = text.starts_with('-');
    std::string_view digits = negative ? text.substr(1) : text;
    int base = 10;
    if (digits.starts_with("0x") || digits.starts_with("0X")) {
        digits.remove_prefix(2);
        base = 16;
    } else if (digits.starts_with('$')) {
        digits.remove_prefix(1);
        base = 16;
    }
    std::int64_t magnitude = 0;
    const char* end = digits.data() + digits.size();
    if (digits.empty() || digits.front() == '-' || digits.front() == '+')
        return std::nullopt;
    const auto [next, status] = std::from_chars(digits.data(), end, magnitude, base);
    if (status != std::errc() || next != end)
        return std::nullopt;
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value < min || value > max)
        return std::nullopt;
    return value;
}

// Degrees Celsius, to hundredths.
std::optional<std::int32_t> parseTemperature(std::string_view text, std::int32_t min, std::int32_t max)
{
    const auto degrees = parseNumber<double>(text);
    if (!degrees || !std::isfinite(*degrees))
        return std::nullopt;
    const long hundredths = std::lround(*degrees * 100.0);
    if (hundredths < min || hundredths > max)
        return std::nullopt;
    return static_cast<std::int32_t>(hundredths);
}

std::string rangeError(const std::string& option, const std::string& value, const char* expected)
{
    return option + ": '" + value + "' is not " + expected;
}

} // namespace

bool parseSimOptions(const std::vector<std::string>& arguments, SimOptions& options, std::string& error)
{
    bool rs485Delays = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string option = arguments[i];
        std::optional<std::string> inlineValue;
        if (const auto equals = option.find('='); option.starts_with("--") && equals != std::string::npos) {
            inlineValue = option.substr(equals + 1);
            option.resize(equals);
        }
        // The option's value, from after '=' or from the next argument.
        auto value = [&]() -> std::optional<std::string> {
            if (inlineValue)
                return inlineValue;
            if (i + 1 >= arguments.size()) {
                error = option + " needs a value";
                return std::nullopt;
            }
            return arguments[++i];
        };
        auto integer = [&](std::int64_t min, std::int64_t max, const char* expected) -> std::optional<std::int64_t> {
            const auto text = value();
            if (!text)
                return std::nullopt;
            const auto number = parseInteger(*text, min, max);
            if (!number)
                error = rangeError(option, *text, expected);
            return number;
        };
        auto temperature = [&](std::int32_t min, std::int32_t max, const char* expected) -> std::optional<std::int32_t> {
            const auto text = value();
            if (!text)
                return std::nullopt;
            const auto hundredths = parseTemperature(*text, min, max);
            if (!hundredths)
                error = rangeError(option, *text, expected);
            return hundredths;
        };
        auto flag = [&](bool& target) {
            if (inlineValue)
                error = option + " takes no value";
            target = true;
            return !inlineValue;
        };

        if (option == "--help" || option == "-h") {
            if (!flag(options.help))
                return false;
        } else if (option == "--version") {
            if (!flag(options.version))
                return false;
        } else if (option == "--fixed") {
            if (!flag(options.device.fixed))
                return false;
        } else if (option == "--silent") {
            if (!flag(options.faults.silent))
                return false;
        } else if (option == "--stray") {
            if (!flag(options.faults.stray))
                return false;
        } else if (option == "--other-address") {
            if (!flag(options.faults.otherAddress))
                return false;
        } else if (option == "--pace") {
            if (!flag(options.faults.pace))
                return false;
        } else if (option == "--rs485") {
            if (!flag(options.driverModes.rs485))
                return false;
        } else if (option == "--low-latency") {
            if (!flag(options.driverModes.lowLatency))
                return false;
        } else if (option == "--rs485-delays") {
            const auto text = value();
            if (!text)
                return false;
            const auto comma = text->find(',');
            const auto before = parseInteger(std::string_view(*text).substr(0, comma), 0, kMaxRs485Delay);
            const auto after = comma == std::string::npos
                                   ? std::nullopt
                                   : parseInteger(std::string_view(*text).substr(comma + 1), 0, kMaxRs485Delay);
            if (!before || !after) {
                error = rangeError(option, *text, "BEFORE,AFTER (milliseconds, 0 to 100)");
                return false;
            }
            options.driverModes.rs485DelayBefore = static_cast<std::int32_t>(*before);
            options.driverModes.rs485DelayAfter = static_cast<std::int32_t>(*after);
            rs485Delays = true;
        } else if (option == "--echo") {
            if (!flag(options.echo))
                return false;
        } else if (option == "--echo-corrupt") {
            const auto every = integer(1, UINT32_MAX, "a count of echoes (1 or more)");
            if (!every)
                return false;
            options.echoCorruptEvery = static_cast<std::uint32_t>(*every);
        } else if (option == "--tap") {
            if (!flag(options.tap))
                return false;
        } else if (option == "--tap-chunk") {
            const auto chunk = integer(1, kMaxTapChunk, "a number of milliseconds (1 to 1000)");
            if (!chunk)
                return false;
            options.tapChunk = std::chrono::milliseconds(*chunk);
        } else if (option == "--listen" || option == "--listen-tcp") {
            const auto text = value();
            if (!text)
                return false;
            if (options.listen) {
                error = "only one of --listen and --listen-tcp, once";
                return false;
            }
            try {
                options.listen =
                    SimListen{option == "--listen" ? SimListen::Framing::Rtu : SimListen::Framing::ModbusTcp,
                              parseListenAddress(*text, option)};
            } catch (const StreamAddressError& refused) {
                error = refused.what();
                return false;
            }
        } else if (option == "--address") {
            const auto text = value();
            if (!text)
                return false;
            std::string reason;
            const auto addresses = parseAddressList(*text, reason);
            if (!addresses) {
                error = option + ": " + reason;
                return false;
            }
            options.addresses = *addresses;
        } else if (option == "--control" || option == "--link") {
            const auto path = value();
            if (!path)
                return false;
            if (path->empty()) {
                error = option + " needs a path";
                return false;
            }
            (option == "--control" ? options.controlPath : options.linkPath) = *path;
        } else if (option == "--parity") {
            const auto text = value();
            if (!text)
                return false;
            if (*text == "none") {
                options.framing.parity = SimParity::None;
            } else if (*text == "even") {
                options.framing.parity = SimParity::Even;
            } else if (*text == "odd") {
                options.framing.parity = SimParity::Odd;
            } else {
                error = rangeError(option, *text, "none, even or odd");
                return false;
            }
        } else if (option == "--stop-bits") {
            const auto stopBits = integer(1, 2, "1 or 2");
            if (!stopBits)
                return false;
            options.framing.stopBits = static_cast<std::int32_t>(*stopBits);
        } else if (option == "--baud" || option == "--speed") {
            const auto baud = integer(1, kMaxBaud, "a line speed (1 to 4000000 bit/s)");
            if (!baud)
                return false;
            options.baud = static_cast<std::int32_t>(*baud);
        } else if (option == "--emissivity") {
            const auto emissivity = integer(-32768, 32767, "a whole number from -32768 to 32767");
            if (!emissivity)
                return false;
            options.device.emissivity = static_cast<std::int16_t>(*emissivity);
        } else if (option == "--to") {
            const auto to =
                temperature(kObjectTemperatureMin, kObjectTemperatureMax, "a temperature from 0 to 655.35");
            if (!to)
                return false;
            options.device.objectTemperature = *to;
        } else if (option == "--ta") {
            const auto ta =
                temperature(kAmbientTemperatureMin, kAmbientTemperatureMax, "a temperature from -327.68 to 327.67");
            if (!ta)
                return false;
            options.device.ambientTemperature = *ta;
        } else if (option == "--delay") {
            const auto delay = integer(0, kMaxMilliseconds, "a number of milliseconds (0 to 3600000)");
            if (!delay)
                return false;
            options.faults.delay = std::chrono::milliseconds(*delay);
        } else if (option == "--split") {
            const auto text = value();
            if (!text)
                return false;
            const auto colon = text->find(':');
            const auto bytes = parseInteger(std::string_view(*text).substr(0, colon), 1, 256);
            const auto gap = colon == std::string::npos
                                 ? std::nullopt
                                 : parseInteger(std::string_view(*text).substr(colon + 1), 0, kMaxMilliseconds);
            if (!bytes || !gap) {
                error = rangeError(option, *text, "N:MS (bursts of 1 to 256 bytes, MS milliseconds apart)");
                return false;
            }
            options.faults.splitBytes = static_cast<std::size_t>(*bytes);
            options.faults.splitGap = std::chrono::milliseconds(*gap);
        } else if (option == "--bad-crc") {
            const auto every = integer(1, UINT32_MAX, "a count of answers (1 or more)");
            if (!every)
                return false;
            options.faults.badCrcEvery = static_cast<std::uint32_t>(*every);
        } else if (option == "--flood") {
            const auto bytes = integer(1, INT64_MAX, "a number of bytes (1 or more)");
            if (!bytes)
                return false;
            options.floodBytes = static_cast<std::size_t>(*bytes);
        } else if (option.starts_with("-")) {
            error = "unknown option " + option;
            return false;
        } else if (options.devicePath.empty()) {
            options.devicePath = option;
        } else {
            error = "only one serial device can be served";
            return false;
        }
    }
    if (rs485Delays && !options.driverModes.rs485) {
        error = "--rs485-delays needs --rs485";
        return false;
    }
    if (options.echoCorruptEvery != 0 && !options.echo) {
        error = "--echo-corrupt needs --echo";
        return false;
    }
    if (options.tapChunk.count() != 0 && !options.tap) {
        error = "--tap-chunk needs --tap";
        return false;
    }
    if (options.listen && !options.devicePath.empty()) {
        error = "--listen and --listen-tcp serve the simulator's pseudo-terminal, not a serial device";
        return false;
    }
    if (!options.linkPath.empty() && !options.devicePath.empty()) {
        error = "--link names a pseudo-terminal, not a serial device";
        return false;
    }
    return true;
}

std::string simUsage()
{
    return "Usage: thermo-rtu-sim [OPTION]... [DEVICE]\n"
           "A simulated infrared temperature sensor: a Modbus RTU slave with the holding\n"
           "registers 0 to 4 (2 emissivity, 3 object temperature TO, 4 ambient temperature TA;\n"
           "0 to 2 writable). It answers reads (0x03) and writes of one register (0x06).\n"
           "Without DEVICE it opens a pseudo-terminal. Either way the first line it prints\n"
           "is the port path to open (the link, with --link); with --tap the tap's path\n"
           "follows, and with --listen or --listen-tcp a line \"listening ADDR:PORT\".\n"
           "It runs until it gets SIGTERM or SIGINT.\n"
           "\n"
           "A read or write request ends with its last byte, however long the line was\n"
           "silent between its pieces; other frames and junk end at a 3.5-character silence.\n"
           "On its own pseudo-terminal it answers only while the port is set to its --baud\n"
           "(within 2 %) and its --stop-bits (and its --parity, where the pseudo-terminal\n"
           "can hold one; Linux's cannot): what comes otherwise would be garbled on a real\n"
           "line, so it is ignored, and a master that tries speeds and framings in turn\n"
           "finds it at the right one. On a serial DEVICE the line runs at --baud,\n"
           "--parity and --stop-bits and this check does not apply.\n"
           "\n"
           "Device:\n"
           "  --address LIST   device address, 1 to 247 (default 1), or several, one sensor\n"
           "                   at each on the one line: 1,2,7 or 1-4, decimal or hex after\n"
           "                   0x or $; each sensor starts 1.00 degree (TO) and 0.10 degree\n"
           "                   (TA) above the one listed before it, and a broadcast\n"
           "                   (address 0) reaches all, answered by none\n"
           "  --baud N         line speed in bit/s (--speed N is the same); sets the\n"
           "                   3.5-character frame gap, the pacing and the speed the\n"
           "                   pseudo-terminal's port must be set to (default 9600)\n"
           "  --parity P       none, even or odd (default none); 8 data bits always\n"
           "  --stop-bits N    1 or 2 (default 2); with the parity, sets the bits of a\n"
           "                   character (11 at 8N2, 8E1 and 8O1, 10 at 8N1)\n"
           "  --emissivity N   starting emissivity, -32768 to 32767 (default 95)\n"
           "  --to T           starting object temperature TO in degrees Celsius,\n"
           "                   0 to 655.35 (default 32.50)\n"
           "  --ta T           starting ambient temperature TA in degrees Celsius,\n"
           "                   -327.68 to 327.67 (default 22.00)\n"
           "  --fixed          TO and TA keep their starting values; otherwise they drift\n"
           "                   slowly, TO within 7.5 degrees of its start, TA within 0.5,\n"
           "                   each with a few hundredths of noise\n"
           "\n"
           "Faults:\n"
           "  --delay MS       answer MS milliseconds after the request\n"
           "  --split N:MS     send each answer in bursts of N bytes, MS milliseconds apart\n"
           "  --bad-crc N      corrupt the CRC of every Nth answer\n"
           "  --silent         never answer (writes are still applied)\n"
           "  --stray          send one stray byte, FF, before each answer\n"
           "  --other-address  answer from the device address + 1\n"
           "  --flood BYTES    after answering the first request, send BYTES more bytes,\n"
           "                   copies of that answer back to back, as fast as the port\n"
           "                   takes them\n"
           "  --pace           send answers at the line speed, one character per 11 bits\n"
           "                   (at 8N2),\n"
           "                   take a request to occupy the line for its own length\n"
           "                   from its first byte, and begin the answer 3.5 characters\n"
           "                   (1.75 ms above 19200 bit/s) after the request's end\n"
           "\n"
           "Line:\n"
           "  --rs485          the driver switches the RS-485 transmitter by RTS (on while\n"
           "                   sending, off after), set and read back; refused, the\n"
           "                   simulator says so and ends (a pseudo-terminal has no such mode)\n"
           "  --rs485-delays BEFORE,AFTER  with --rs485: milliseconds (0 to 100) RTS is\n"
           "                   on before the first bit and after the last (default 0,0)\n"
           "  --low-latency    ask the driver to pass on received bytes at once\n"
           "                   (ASYNC_LOW_LATENCY); refused, it is said and the simulator\n"
           "                   goes on\n"
           "  --echo           the line gives the master each frame it sends back before\n"
           "                   any answer, as a 2-wire RS-485 adapter that hears itself\n"
           "                   does (with --pace, each byte once it is through)\n"
           "  --echo-corrupt N with --echo: every Nth echo has its third byte's bits\n"
           "                   inverted, as a collision on the bus would change it\n"
           "\n"
           "Control while it runs:\n"
           "  --control PATH   take commands from the FIFO PATH (made if it is not there,\n"
           "                   removed at the end), one a line, e.g. echo 'silent 2' > PATH;\n"
           "                   each is replied to on standard output with 'ok COMMAND'\n"
           "                   or 'error COMMAND: why' once it is in force\n"
           "  --link PATH      keep a symbolic link PATH to the pseudo-terminal (not with\n"
           "                   DEVICE), removed at the end\n"
           "  --listen [ADDR:]PORT\n"
           "                   serve the line over TCP as well, RTU frames as they are, as a\n"
           "                   transparent gateway does (127.0.0.1 unless ADDR is given; port\n"
           "                   0: the system picks one); one connection at a time\n"
           "  --listen-tcp [ADDR:]PORT\n"
           "                   the same as a Modbus TCP gateway: MBAP requests, the unit id\n"
           "                   the sensor's address; an answer with a bad CRC is dropped\n"
           "  --tap            open a second pseudo-terminal that sees both directions of\n"
           "                   the line, the master's bytes and the simulator's, each once\n"
           "                   its last bit is through at the line speed (use --pace for\n"
           "                   answers at line timing); its path is the second line\n"
           "                   printed. It is only written: what its reader does not take\n"
           "                   in time is dropped, counted on standard error at the end\n"
           "  --tap-chunk MS   the tap passes bytes on every MS milliseconds (1 to 1000), all\n"
           "                   that came since, as a USB adapter's latency timer does\n"
           "Commands (LIST as for --address):\n"
           "  silent LIST      the sensors stop answering; writes to them still apply\n"
           "  vanish LIST      the sensors leave the line: nothing reaches them\n"
           "  answer LIST      the sensors answer again\n"
           "  keep LIST        the sensors answer, writes with their echo, but keep their\n"
           "                   registers (a value taken and not applied)\n"
           "  vanish-port      the pseudo-terminal goes, as an unplugged adapter does: the\n"
           "                   port hangs up under the master, its path and the link go\n"
           "  restore-port     a new pseudo-terminal comes, behind the same link; the reply\n"
           "                   ends with the port path\n"
           "\n"
           "  --help           show this help and exit\n"
           "  --version        print the version and exit\n";
}

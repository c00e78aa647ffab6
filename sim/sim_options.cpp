#include "sim/sim_options.h"

#include "sim/address_list.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>
#include <utility>

namespace {

constexpr std::int64_t kMaxBaud = 4'000'000;
constexpr std::int64_t kMaxMilliseconds = 3'600'000;
constexpr std::int64_t kMaxTapChunk = 1000;
// The kernel's own limit on each RS-485 delay.
constexpr std::int64_t kMaxRs485Delay = 100;

template <typename Number> std::optional<Number> parseNumber(std::string_view text)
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

namespace {

// One option of the command line being read: its name, its value (from
// after '=' or from the next argument) and the message when it is refused.
class OptionReader {
public:
    OptionReader(const std::vector<std::string>& arguments, std::size_t& index, std::string& error)
        : m_arguments(arguments), m_index(index), m_error(error), m_option(arguments[index])
    {
        if (const auto equals = m_option.find('='); m_option.starts_with("--") && equals != std::string::npos) {
            m_inlineValue = m_option.substr(equals + 1);
            m_option.resize(equals);
        }
    }

    const std::string& option() const { return m_option; }
    bool is(const char* name) const { return m_option == name; }

    std::optional<std::string> value()
    {
        if (m_inlineValue)
            return m_inlineValue;
        if (m_index + 1 >= m_arguments.size()) {
            m_error = m_option + " needs a value";
            return std::nullopt;
        }
        return m_arguments[++m_index];
    }

    std::optional<std::int64_t> integer(std::int64_t min, std::int64_t max, const char* expected)
    {
        const auto text = value();
        if (!text)
            return std::nullopt;
        const auto number = parseInteger(*text, min, max);
        if (!number)
            m_error = rangeError(m_option, *text, expected);
        return number;
    }

    std::optional<std::int32_t> temperature(std::int32_t min, std::int32_t max, const char* expected)
    {
        const auto text = value();
        if (!text)
            return std::nullopt;
        const auto hundredths = parseTemperature(*text, min, max);
        if (!hundredths)
            m_error = rangeError(m_option, *text, expected);
        return hundredths;
    }

    bool flag(bool& target)
    {
        if (m_inlineValue)
            m_error = m_option + " takes no value";
        target = true;
        return !m_inlineValue;
    }

    bool refuse(std::string error)
    {
        m_error = std::move(error);
        return false;
    }

private:
    const std::vector<std::string>& m_arguments;
    std::size_t& m_index;
    std::string& m_error;
    std::string m_option;
    std::optional<std::string> m_inlineValue;
};

// What a group's parser made of an option: not one of its own, taken, or
// refused (the reader's error set).
enum class Parsed { NotMine, Taken, Refused };

Parsed parsed(bool taken)
{
    return taken ? Parsed::Taken : Parsed::Refused;
}

// The sensors on the line: addresses and starting values.
Parsed parseDeviceOption(OptionReader& reader, SimOptions& options)
{
    if (reader.is("--fixed"))
        return parsed(reader.flag(options.device.fixed));
    if (reader.is("--address")) {
        const auto text = reader.value();
        if (!text)
            return Parsed::Refused;
        std::string reason;
        const auto addresses = parseAddressList(*text, reason);
        if (!addresses)
            return parsed(reader.refuse(reader.option() + ": " + reason));
        options.addresses = *addresses;
        return Parsed::Taken;
    }
    if (reader.is("--emissivity")) {
        const auto emissivity = reader.integer(-32768, 32767, "a whole number from -32768 to 32767");
        if (emissivity)
            options.device.emissivity = static_cast<std::int16_t>(*emissivity);
        return parsed(emissivity.has_value());
    }
    if (reader.is("--to")) {
        const auto to =
            reader.temperature(kObjectTemperatureMin, kObjectTemperatureMax, "a temperature from 0 to 655.35");
        if (to)
            options.device.objectTemperature = *to;
        return parsed(to.has_value());
    }
    if (reader.is("--ta")) {
        const auto ta =
            reader.temperature(kAmbientTemperatureMin, kAmbientTemperatureMax, "a temperature from -327.68 to 327.67");
        if (ta)
            options.device.ambientTemperature = *ta;
        return parsed(ta.has_value());
    }
    return Parsed::NotMine;
}

// The faults the answers carry.
Parsed parseFaultOption(OptionReader& reader, SimOptions& options)
{
    if (reader.is("--silent"))
        return parsed(reader.flag(options.faults.silent));
    if (reader.is("--stray"))
        return parsed(reader.flag(options.faults.stray));
    if (reader.is("--other-address"))
        return parsed(reader.flag(options.faults.otherAddress));
    if (reader.is("--pace"))
        return parsed(reader.flag(options.faults.pace));
    if (reader.is("--delay")) {
        const auto delay = reader.integer(0, kMaxMilliseconds, "a number of milliseconds (0 to 3600000)");
        if (delay)
            options.faults.delay = std::chrono::milliseconds(*delay);
        return parsed(delay.has_value());
    }
    if (reader.is("--split")) {
        const auto text = reader.value();
        if (!text)
            return Parsed::Refused;
        const auto colon = text->find(':');
        const auto bytes = parseInteger(std::string_view(*text).substr(0, colon), 1, 256);
        const auto gap = colon == std::string::npos
                             ? std::nullopt
                             : parseInteger(std::string_view(*text).substr(colon + 1), 0, kMaxMilliseconds);
        if (!bytes || !gap)
            return parsed(reader.refuse(
                rangeError(reader.option(), *text, "N:MS (bursts of 1 to 256 bytes, MS milliseconds apart)")));
        options.faults.splitBytes = static_cast<std::size_t>(*bytes);
        options.faults.splitGap = std::chrono::milliseconds(*gap);
        return Parsed::Taken;
    }
    if (reader.is("--bad-crc")) {
        const auto every = reader.integer(1, UINT32_MAX, "a count of answers (1 or more)");
        if (every)
            options.faults.badCrcEvery = static_cast<std::uint32_t>(*every);
        return parsed(every.has_value());
    }
    if (reader.is("--flood")) {
        const auto bytes = reader.integer(1, INT64_MAX, "a number of bytes (1 or more)");
        if (bytes)
            options.floodBytes = static_cast<std::size_t>(*bytes);
        return parsed(bytes.has_value());
    }
    return Parsed::NotMine;
}

// The line: speed, framing, the driver's modes, the echo.
Parsed parseLineOption(OptionReader& reader, SimOptions& options, bool& rs485Delays)
{
    if (reader.is("--rs485"))
        return parsed(reader.flag(options.driverModes.rs485));
    if (reader.is("--low-latency"))
        return parsed(reader.flag(options.driverModes.lowLatency));
    if (reader.is("--echo"))
        return parsed(reader.flag(options.echo));
    if (reader.is("--rs485-delays")) {
        const auto text = reader.value();
        if (!text)
            return Parsed::Refused;
        const auto comma = text->find(',');
        const auto before = parseInteger(std::string_view(*text).substr(0, comma), 0, kMaxRs485Delay);
        const auto after = comma == std::string::npos
                               ? std::nullopt
                               : parseInteger(std::string_view(*text).substr(comma + 1), 0, kMaxRs485Delay);
        if (!before || !after)
            return parsed(reader.refuse(rangeError(reader.option(), *text, "BEFORE,AFTER (milliseconds, 0 to 100)")));
        options.driverModes.rs485DelayBefore = static_cast<std::int32_t>(*before);
        options.driverModes.rs485DelayAfter = static_cast<std::int32_t>(*after);
        rs485Delays = true;
        return Parsed::Taken;
    }
    if (reader.is("--echo-corrupt")) {
        const auto every = reader.integer(1, UINT32_MAX, "a count of echoes (1 or more)");
        if (every)
            options.echoCorruptEvery = static_cast<std::uint32_t>(*every);
        return parsed(every.has_value());
    }
    if (reader.is("--parity")) {
        const auto text = reader.value();
        if (!text)
            return Parsed::Refused;
        if (*text == "none")
            options.framing.parity = SimParity::None;
        else if (*text == "even")
            options.framing.parity = SimParity::Even;
        else if (*text == "odd")
            options.framing.parity = SimParity::Odd;
        else
            return parsed(reader.refuse(rangeError(reader.option(), *text, "none, even or odd")));
        return Parsed::Taken;
    }
    if (reader.is("--stop-bits")) {
        const auto stopBits = reader.integer(1, 2, "1 or 2");
        if (stopBits)
            options.framing.stopBits = static_cast<std::int32_t>(*stopBits);
        return parsed(stopBits.has_value());
    }
    if (reader.is("--baud") || reader.is("--speed")) {
        const auto baud = reader.integer(1, kMaxBaud, "a line speed (1 to 4000000 bit/s)");
        if (baud)
            options.baud = static_cast<std::int32_t>(*baud);
        return parsed(baud.has_value());
    }
    return Parsed::NotMine;
}

// How the simulator is reached and steered while it runs: the control FIFO,
// the link, the TCP listener, the tap.
Parsed parseControlOption(OptionReader& reader, SimOptions& options)
{
    if (reader.is("--tap"))
        return parsed(reader.flag(options.tap));
    if (reader.is("--tap-chunk")) {
        const auto chunk = reader.integer(1, kMaxTapChunk, "a number of milliseconds (1 to 1000)");
        if (chunk)
            options.tapChunk = std::chrono::milliseconds(*chunk);
        return parsed(chunk.has_value());
    }
    if (reader.is("--listen") || reader.is("--listen-tcp")) {
        const auto text = reader.value();
        if (!text)
            return Parsed::Refused;
        if (options.listen)
            return parsed(reader.refuse("only one of --listen and --listen-tcp, once"));
        try {
            options.listen = SimListen{reader.is("--listen") ? SimListen::Framing::Rtu : SimListen::Framing::ModbusTcp,
                                       parseListenAddress(*text, reader.option())};
        } catch (const StreamAddressError& refused) {
            return parsed(reader.refuse(refused.what()));
        }
        return Parsed::Taken;
    }
    if (reader.is("--control") || reader.is("--link")) {
        const auto path = reader.value();
        if (!path)
            return Parsed::Refused;
        if (path->empty())
            return parsed(reader.refuse(reader.option() + " needs a path"));
        (reader.is("--control") ? options.controlPath : options.linkPath) = *path;
        return Parsed::Taken;
    }
    return Parsed::NotMine;
}

// Options that only make sense together, or not together.
bool checkCombinations(const SimOptions& options, bool rs485Delays, std::string& error)
{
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

} // namespace

bool parseSimOptions(const std::vector<std::string>& arguments, SimOptions& options, std::string& error)
{
    bool rs485Delays = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        OptionReader reader(arguments, i, error);
        Parsed outcome = Parsed::NotMine;
        if (reader.is("--help") || reader.is("-h"))
            outcome = parsed(reader.flag(options.help));
        else if (reader.is("--version"))
            outcome = parsed(reader.flag(options.version));
        for (const auto& group : {parseDeviceOption, parseFaultOption, parseControlOption}) {
            if (outcome == Parsed::NotMine)
                outcome = group(reader, options);
        }
        if (outcome == Parsed::NotMine)
            outcome = parseLineOption(reader, options, rs485Delays);
        if (outcome == Parsed::Refused)
            return false;
        if (outcome == Parsed::Taken)
            continue;
        const std::string& option = reader.option();
        if (option.starts_with("-")) {
            error = "unknown option " + option;
            return false;
        }
        if (!options.devicePath.empty()) {
            error = "only one serial device can be served";
            return false;
        }
        options.devicePath = option;
    }
    return checkCombinations(options, rs485Delays, error);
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

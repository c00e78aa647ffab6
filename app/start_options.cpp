/*
 * Turns the command line into StartOptions in one pass from left to right. Arguments starting with
 * two dashes, and -h, are matched here, with a value either attached or taken from the next
 * argument; numbers are checked against a table of ranges but kept as text. Whatever else turns up
 * is passed on for Qt. The first bad option ends the parse with a message in error, and a check
 * after the loop joins the delays to the RS-485 mode.
 */
#include "app/start_options.h"

#include "entry/number_rule.h"
#include "modbus/line_rules.h"

#include <cstdint>
#include <string_view>

namespace {

// Both ends are allowed values.
struct Range {
    std::int32_t lowest;
    std::int32_t highest;
};

// A number as the window's entries read it, within what the option allows.
bool numberWithin(const std::string& text, Range range)
{
    // Text that is no number throws and a number out of range fails the comparison; both come back
    // as false, so the caller has one message for the two.
    try {
        const std::int32_t value = parseEntryInteger(text);
        return value >= range.lowest && value <= range.highest;
    } catch (const ConversionError&) {
        return false;
    }
}

struct NumberOption {
    const char* name;
    // A pointer to member, so that one branch of the parser can fill whichever field the matched
    // row names.
    std::optional<std::string> StartOptions::*field;
    Range range;
};

// Two names may share a field: --speed and --baud both fill speed, and the later one on the
// command line wins.
const NumberOption kNumberOptions[] = {
    {"--speed", &StartOptions::speed, {kLowestBaud, kHighestBaud}},
    // The command line's and the simulator's name for it.
    {"--baud", &StartOptions::speed, {kLowestBaud, kHighestBaud}},
    {"--address", &StartOptions::address, {0, 247}},
    {"--start", &StartOptions::start, {0, 65535}},
    {"--count", &StartOptions::count, {1, 125}},
};

} // namespace

StartOptionsResult parseStartOptions(int argc, char* argv[])
{
    StartOptionsResult result;
    StartOptions& options = result.options;
    // The pointers themselves are kept, not copies, so argv must outlive the result.
    if (argc > 0)
        options.forQt.push_back(argv[0]);
    // Held apart until the loop ends, because --rs485 may still follow.
    std::optional<Rs485Mode> rs485Delays;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        std::optional<std::string> attached;
        if (arg.starts_with("--")) {
            // --speed=9600 becomes the name --speed and the attached value 9600. --port= attaches
            // an empty string, which is not the same as no value.
            if (const auto equals = arg.find('='); equals != std::string_view::npos) {
                attached = std::string(arg.substr(equals + 1));
                arg = arg.substr(0, equals);
            }
        }
        // The value after an option: attached with '=', or the next argument.
        const auto value = [&]() -> std::optional<std::string> {
            if (attached)
                return attached;
            // Moving i on keeps the loop from reading the value as an option. The next argument is
            // taken whatever it looks like: --speed --trend tries --trend as the speed and fails.
            if (i + 1 < argc)
                return std::string(argv[++i]);
            return std::nullopt;
        };

        if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--version") {
            options.version = true;
        } else if (arg == "--trend") {
            options.trend = true;
        } else if (arg == "--rs485") {
            if (!options.rs485)
                options.rs485 = Rs485Mode{};
        } else if (arg == "--rs485-delays") {
            const auto text = value();
            if (!text) {
                result.error = "--rs485-delays needs BEFORE,AFTER in milliseconds";
                return result;
            }
            std::string error;
            rs485Delays = parseRs485Delays(*text, error);
            if (!rs485Delays) {
                result.error = "bad value for --rs485-delays: " + error;
                return result;
            }
        } else if (arg == "--port" || arg == "--record") {
            const auto text = value();
            if (!text || text->empty()) {
                result.error = std::string(arg) + " needs a path";
                return result;
            }
            (arg == "--port" ? options.port : options.recordFile) = *text;
        } else if (arg.starts_with("--")) {
            const NumberOption* number = nullptr;
            for (const NumberOption& candidate : kNumberOptions) {
                if (arg == candidate.name)
                    number = &candidate;
            }
            if (!number) {
                result.error = "unknown option " + std::string(arg);
                return result;
            }
            const auto text = value();
            if (!text) {
                result.error = std::string(arg) + " needs a number";
                return result;
            }
            // --count 126 stops here with: bad value for --count: '126' (1 to 125).
            if (!numberWithin(*text, number->range)) {
                result.error = "bad value for " + std::string(arg) + ": '" + *text + "' (" +
                               std::to_string(number->range.lowest) + " to " +
                               std::to_string(number->range.highest) + ")";
                return result;
            }
            // Stored as typed, so 0x10 stays 0x10 in the field; the range check above only had to
            // accept it.
            options.*(number->field) = *text;
        } else {
            // -platform offscreen comes through here as two arguments, kept in their order.
            options.forQt.push_back(argv[i]);
        }
    }
    // Delays are of the mode, given before or after it.
    if (rs485Delays) {
        if (!options.rs485) {
            result.error = "--rs485-delays needs --rs485";
            return result;
        }
        // Replaces the default mode that --rs485 set.
        options.rs485 = rs485Delays;
    }
    return result;
}

std::string startOptionsHelp()
{
    // The ranges here are plain text: a change in kNumberOptions has to be made here too.
    return "Usage: thermo-rtu [OPTION]...\n"
           "Modbus RTU master for an infrared temperature sensor: writes one holding\n"
           "register, reads a block, shows every frame and TO, TA and the emissivity.\n"
           "\n"
           "Options fill the window's entries before the operator does:\n"
           "  --port PATH      put PATH first in the port list and select it\n"
           "                   (a bare name such as ttyUSB0 is looked up under /dev)\n"
           "  --speed N        line speed in bit/s (8 data bits, no parity, 2 stop bits)\n"
           "  --address N      device address, 0 to 247\n"
           "  --start N        first register of a read, 0 to 65535\n"
           "  --count N        registers a read asks for, 1 to 125\n"
           "  --rs485          put the serial port in the driver's RS-485 mode at every\n"
           "                   open: RTS on while sending, off after; a driver that\n"
           "                   refuses it (most USB adapters switch by themselves) fails\n"
           "                   the open\n"
           "  --rs485-delays BEFORE,AFTER  with --rs485: milliseconds (0 to 100) RTS is\n"
           "                   on before the first bit and after the last\n"
           "  --trend          open the trend window with the main window\n"
           "  --record FILE    record every answer to FILE as CSV from the start (appends)\n"
           "  --help           show this help and exit\n"
           "  --version        show the version and exit\n"
           "Numbers are decimal, or hex after 0x or $.\n"
           "\n"
           "Opening a serial port needs read and write access to it: usually membership\n"
           "of the group that owns the device (dialout), which takes effect at the next\n"
           "log-in.\n";
}

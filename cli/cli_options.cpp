/*
 * Turns the words of a command line into one filled CliOptions, and holds the text that explains
 * them to the user. The work goes in stages: the arguments are first gathered into a
 * GivenCommandLine, then the options common to the commands are parsed, then those of the one
 * command chosen. The stages hand data on only through the gathered input, which stays unchanged,
 * and the CliOptions they fill in turn. The help text is written by hand and states defaults that
 * the initializers in CliOptions also hold, so the two have to change together.
 */
#include "cli/cli_options.h"

#include "cli/options/command_parsers.h"

// Nothing is caught here: the first UsageError leaves at once and the half-filled options are lost
// with it. The order of the stages therefore decides which of two mistakes the user is told about.
CliOptions parseCliOptions(const std::vector<std::string>& arguments)
{
    // Comes before the look at help and version, so an error thrown while gathering wins even over
    // --help.
    const GivenCommandLine given = collectGivenOptions(arguments);
    CliOptions options;
    options.help = given.help;
    options.version = given.version;
    // With --help or --version no further option is parsed, so a missing or bad one that only the
    // later stages would notice does not keep the help from showing. The other fields keep their
    // defaults: "--help scan" would return with command still Read, so a caller has to test help
    // and version before it looks at command.
    if (options.help || options.version)
        return options;
    // Set before any parser gets the options, because what is right depends on the command: the
    // help gives a timeout of 1000 ms but 100 for scan, and requires a port except for ports.
    options.command = given.command;
    parseLineOptions(given, options);
    // One option can mean different things, so it is left to the command's own parser: --count is
    // a number of registers for read but of rounds for watch. These parsers run after
    // parseLineOptions, so a field both set ends as the command's parser leaves it. There is no
    // default label, which lets compilers warn of a Command without a case; such a command would
    // return with only the common options parsed.
    switch (options.command) {
    case Command::Read:
        parseReadOptions(given, options);
        break;
    case Command::Watch:
        parseWatchOptions(given, options);
        break;
    case Command::Write:
        parseWriteOptions(given, options);
        break;
    // The value is optional here. As value starts at 0, only valueGiven can tell a value of 0 from
    // none.
    case Command::Emissivity:
        parseEmissivityOptions(given, options);
        break;
    case Command::Scan:
        parseScanOptions(given, options);
        break;
    case Command::Ports:
        // Checks only: the options are not passed in, as ports has no fields of its own to fill.
        expectArguments(given, 0, 0, "");
        break;
    case Command::Raw:
        parseRawOptions(given, options);
        break;
    }
    return options;
}

// The text is a literal that lives as long as the program; the caller must not free it.
const char* cliUsage()
{
    // A raw string: line breaks, indentation and backslashes are printed as they stand, and a
    // closing parenthesis directly followed by a double quote would end it early. The exit
    // statuses repeat the constants in cli/commands.h; as an example of 128+N, Ctrl-C (SIGINT, 2)
    // gives 130.
    return R"(Usage: thermo-rtu-cli [OPTIONS] COMMAND [ARGS]
Reads, logs, sets and finds the infrared temperature sensor on a Modbus RTU line.

Commands:
  read                  read registers 0-4: TO, TA, emissivity, verdict, turnaround
  watch                 read registers 0-4 of one sensor or several again and again, and log them
  write REGISTER VALUE  write one register (function 0x06) and check the echo
  emissivity [VALUE]    read the emissivity (register 2), or write it and read it back
  scan                  find devices: every address at every speed
  raw HEX               send bytes with their CRC appended; show every byte received
  ports                 list the serial ports: stable names, driver, USB ids, access, holder

Options:
  --port PATH           serial port, required but for ports; a bare name is looked up under /dev;
                        or a network port: rtu+tcp://HOST:PORT carries RTU frames (a
                        transparent gateway, ser2net), tcp://HOST[:PORT] speaks Modbus TCP
                        (502); their --baud, --parity, --stop-bits are the gateway's line
  --baud N              line speed in bit/s (9600); --speed N is the same
  --parity P            none, even or odd (none); 8 data bits always
  --stop-bits N         1 or 2 (2)
  --address N           device address, 1-247 (1); for watch a list, e.g. 1,2,7 or 1-4
  --timeout MS          wait for an answer to begin; a begun answer has this plus
                        twice its time on the line (1000; scan 100)
  --echo on|off|auto    whether the line returns each request before the answer, as
                        2-wire RS-485 adapters that hear themselves do (off); the echo
                        must be the request, else the verdict is collision; auto
                        learns it from the first exchange and says what it found
  --rs485               the driver switches the RS-485 transmitter by RTS (on while
                        sending, off after); a driver that refuses, or reads back
                        other, is said and the port does not open (exit 3); most
                        USB adapters switch by themselves and need no such thing
  --rs485-delays BEFORE,AFTER  with --rs485: milliseconds (0-100) RTS is on before
                        the first bit and stays on after the last (0,0)
  --low-latency         ask the driver to pass on received bytes at once
                        (ASYNC_LOW_LATENCY); refused, it is said and the run goes on
  --gap MS              idle time kept before each request, after the last byte sent
                        or received (a serial line: 3.5 characters; a network port: 0)
  --config FILE         more options from FILE, one a line without the dashes
                        ("port /dev/ttyUSB0"; '#' comments); the command line wins
  --help                show this help
  --version             show the version
read:
  --start N, --count N  read N registers (1-125) from register N instead
watch:
  --sensor N=NAME       name the sensor at address N (letters, digits, _ and -); it is read too
  --instance NAME       tells this watch from others on one broker or server (letters, digits, _
                        and -): in the base topic, Home Assistant's ids and the keys of unnamed
                        sensors (NAME-address-N); the service gives its instance's name
  --interval MS         from one round (each sensor read once) to the next (1000; 0: back to back)
  --count N             stop after N rounds (default: when stopped by Ctrl-C, SIGTERM or SIGHUP)
  --format FORMAT       text, csv, jsonl or influx (text)
  --output FILE         append to FILE; the CSV header only when FILE is new or empty
  --metrics [ADDR:]PORT serve metrics for Prometheus at http://ADDR:PORT/metrics (ADDR 127.0.0.1;
                        10502 is the port no well-known exporter takes; 0: one the system picks)
  --mqtt URL            publish to the MQTT broker at mqtt://HOST[:PORT] (1883) or mqtts://HOST[:PORT]
                        (TLS, 8883, the system's CA certificates)
  --mqtt-credentials FILE  the broker's user on the first line of FILE, the password on the second
  --mqtt-ca FILE        with mqtts://: the broker's certificate checked against this CA certificate
  --mqtt-topic BASE     the topics' first levels (thermo-rtu, or thermo-rtu/NAME with --instance):
                        BASE/<sensor>/state, BASE/status ... (names of letters, digits, _ and -
                        between '/'); another watch online under BASE ends this one (status 2)
  --mqtt-client-id ID   the broker's client id (made of the host's name, BASE and a random part)
  --ha-discovery        Home Assistant discovery configs for every sensor
  --ha-discovery-prefix PREFIX  the discovery topics' first level (homeassistant)
scan:
  --addresses LIST      addresses to try, e.g. 1-10,17 (1-247)
  --bauds LIST          speeds to try, in order (9600,19200,4800,38400,57600,115200,2400,1200)
  --framings LIST       framings to try at each speed, e.g. 8N2,8N1,8E1 (as --parity, --stop-bits)
  --first               stop at the first device found
ports (no options; the ports are looked at, never opened):
  one line a port: DEVICE BY-ID BY-PATH DRIVER VENDOR:PRODUCT SERIAL ACCESS STATE NOTES,
  '-' for none; ACCESS ok, denied, missing (no node) or error; STATE free, busy or -;
  the notes say who may use a denied port, who has a busy one, and which alike
  adapters without a serial number by-id cannot tell apart (use their by-path name)

Numbers are decimal, or hex after 0x or $.
Verdicts: ok, crc-error, exception N (name), timeout: no reply,
  timeout: partial (K of N bytes) (or K bytes, of a length nothing tells),
  reply from address N, malformed, collision (the echo was not the request).
watch writes a line without values for each read it does not make:
  offline    the sensor failed 3 reads in a row; it is tried again after 2, 4 ... 60 s
  port lost  the port failed in use; it is opened again after 0.5, 1 ... 10 s
Exit status: 0 done (watch, scan: ran to the end or stopped; ports: listed, even none);
  1 a verdict other than ok, scan found nothing, the port failed in use (not watch),
  watch could not write its output, or ports could not read sysfs; 2 usage error;
  3 the port could not be opened; 128+N a one-shot command stopped by signal N
  before its exchange ended.
)";
}

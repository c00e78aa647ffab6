// The command line's exchange core on a line that echoes (the simulated
// sensor's --echo, as a 2-wire RS-485 adapter hears itself):
//  1. endurance: back-to-back reads and emissivity writes with --echo on and
//     with auto, every verdict counted; any but ok is an error;
//  2. round trip against the sensor pacing its answers (and its echo) at
//     9600 bit/s, 8N2, with the echo and without, taking turns in blocks,
//     against the wire time: the request (its echo comes back while it goes
//     out), the 3.5-character gap, the answer.
// Reads are timed from the request's write to the answer's last byte.

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_options.h"
#include "bench/bench_support.h"
#include "cli/command_port.h"
#include "cli/master.h"
#include "cli/stop_signals.h"
#include "exchange/request.h"
#include "exchange/sensor_registers.h"
#include "modbus/line_rules.h"
#include "sim/sim_process.h"

namespace {

constexpr int kBaud = 9600;
const std::vector<std::string> kSensor{"--fixed", "--to", "25.34", "--ta", "-1.00", "--emissivity", "95"};

int fail(const std::string& what)
{
    std::fprintf(stderr, "echo_bench: %s\n", what.c_str());
    return 1;
}

std::vector<std::string> with(std::vector<std::string> options, const std::vector<std::string>& more)
{
    options.insert(options.end(), more.begin(), more.end());
    return options;
}

// The command line's master on a port of its own.
class EchoMaster {
public:
    EchoMaster(StopSignals& stops, const std::string& path, LineEcho echo, std::string& failure)
    {
        m_port = openCommandPort(posixPortSystem(), path, LineSettings{kBaud}, stops.descriptor(), failure);
        if (!m_port.port)
            return;
        m_master = std::make_unique<Master>(*m_port.port, *m_port.stopWaiter, LineSettings{kBaud},
                                            std::chrono::milliseconds(1000));
        m_master->setEcho(echo, stderr);
    }

    bool open() const { return m_master != nullptr; }

    ExchangeOutcome exchange(const std::vector<std::uint8_t>& request) { return m_master->exchange(request); }

private:
    CommandPort m_port;
    std::unique_ptr<Master> m_master;
};

std::string verdictOf(const ExchangeOutcome& outcome)
{
    return outcome.end == ExchangeOutcome::End::Judged ? verdictText(outcome.judge.verdict())
                                                       : "port failed or stopped";
}

// `reads` reads and `writes` emissivity writes, taking turns; the errors by
// verdict.
std::map<std::string, long> endurance(EchoMaster& master, long reads, long writes)
{
    std::map<std::string, long> errors;
    const std::vector<std::uint8_t> read = readRegistersRequest(1, 0, 5);
    for (long i = 0; i < std::max(reads, writes); ++i) {
        if (i < reads) {
            const ExchangeOutcome outcome = master.exchange(read);
            const std::string verdict = verdictOf(outcome);
            if (verdict != "ok" || outcome.judge.answer().sensorValues().objectTemperature != 2534)
                ++errors[verdict];
        }
        if (i < writes) {
            const auto emissivity = static_cast<std::uint16_t>(10 + i % 90);
            const std::string verdict =
                verdictOf(master.exchange(writeRegisterRequest(1, kEmissivityRegister, emissivity)));
            if (verdict != "ok")
                ++errors[verdict];
        }
    }
    return errors;
}

std::string errorsText(const std::map<std::string, long>& errors)
{
    long total = 0;
    std::string kinds;
    for (const auto& [verdict, count] : errors) {
        total += count;
        kinds += "; " + verdict + ": " + std::to_string(count);
    }
    return std::to_string(total) + " errors" + kinds;
}

} // namespace

int main(int argc, char** argv)
{
    const long reads = numberOption(argc, argv, "--reads", 10000);
    const long writes = numberOption(argc, argv, "--writes", 10000);
    const long pacedReads = numberOption(argc, argv, "--paced-reads", 400);
    const long block = numberOption(argc, argv, "--block", 50);
    StopSignals stops;

    for (const LineEcho echo : {LineEcho::On, LineEcho::Auto}) {
        const char* name = echo == LineEcho::On ? "on" : "auto";
        SimProcess sensor(with(kSensor, {"--echo"}));
        if (!sensor.isRunning())
            return fail("the simulated sensor did not start: " + sensor.error());
        std::string failure;
        EchoMaster master(stops, sensor.portPath(), echo, failure);
        if (!master.open())
            return fail(failure);
        const auto errors = endurance(master, reads, writes);
        printFigure(std::string("echoing line, --echo ") + name + ", " + std::to_string(reads) + " reads and " +
                        std::to_string(writes) + " emissivity writes",
                    errorsText(errors));
    }

    // Paced: the echo's bytes come back as the request's go out.
    SimProcess echoing(with(kSensor, {"--pace", "--echo"}));
    SimProcess plain(with(kSensor, {"--pace"}));
    if (!echoing.isRunning() || !plain.isRunning())
        return fail("a paced simulated sensor did not start: " + echoing.error() + plain.error());
    const LineSettings line{kBaud};
    const auto wire = lineTime(8, line) + frameGap(line) + lineTime(15, line);
    std::vector<double> withEcho, withoutEcho;
    const std::vector<std::uint8_t> read = readRegistersRequest(1, 0, 5);
    for (long done = 0; done < pacedReads; done += block) {
        for (const bool echoed : {true, false}) {
            std::string failure;
            EchoMaster master(stops, (echoed ? echoing : plain).portPath(), echoed ? LineEcho::On : LineEcho::Off,
                              failure);
            if (!master.open())
                return fail(failure);
            for (long i = 0; i < block; ++i) {
                const ExchangeOutcome outcome = master.exchange(read);
                if (verdictOf(outcome) != "ok" || !outcome.judge.turnaround())
                    return fail("paced read: " + verdictOf(outcome));
                (echoed ? withEcho : withoutEcho).push_back(microsecondsOf(*outcome.judge.turnaround()));
            }
        }
    }
    const double wireMicroseconds = microsecondsOf(wire);
    const Summary echoSummary = summarize(withEcho);
    const Summary plainSummary = summarize(withoutEcho);
    printFigure("wire time, request + 3.5 characters + answer (the echo within the request)",
                std::to_string(static_cast<long>(wireMicroseconds)) + " µs");
    printFigure("paced round trip, --echo on", describe(echoSummary, "µs"));
    printFigure("paced round trip, no echo", describe(plainSummary, "µs"));
    char ratio[200];
    std::snprintf(ratio, sizeof ratio, "with echo %.3f, without %.3f (goal: with echo <= 1.02: %s)",
                  echoSummary.median / wireMicroseconds, plainSummary.median / wireMicroseconds,
                  echoSummary.median / wireMicroseconds <= 1.02 ? "met" : "not met");
    printFigure("paced round trip median / wire time", ratio);
    return 0;
}

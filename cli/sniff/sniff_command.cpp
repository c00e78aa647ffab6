// sniff: listens to a line that another master drives, on a port opened for
// reading only, and prints every frame it carries, one line a frame, with
// each answer's turnaround; a read of the sensor's registers seen whole gives
// a reading, which goes where watch's go. It runs until stopped or until the
// port is lost.

#include "cli/commands.h"
#include "cli/sniff/frame_lines.h"
#include "cli/watch/line_output.h"
#include "cli/watch/reading_lines.h"
#include "cli/watch/watch_publishers.h"

#include "exchange/answer_frame.h"
#include "exchange/reading.h"
#include "exchange/sensor_registers.h"
#include "exchange/verdict.h"
#include "publish/published_sensor.h"
#include "sniff/bus_splitter.h"
#include "sniff/exchange_pairer.h"
#include "sniff/pcap_writer.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace {

using SteadyClock = std::chrono::steady_clock;
using WallClock = std::chrono::system_clock;

// The splitter's clock: steady, so that a change of the wall clock cannot
// make a silence or a turnaround out of nothing.
BusTime busNow()
{
    return std::chrono::duration_cast<BusTime>(SteadyClock::now().time_since_epoch());
}

// How long the line is listened to at most before the broker's connection
// is kept again (its acknowledgements, keep-alives and new tries).
constexpr std::chrono::milliseconds kBrokerTurn{100};

// What a run saw, for the summary at its end.
struct SniffCounts {
    std::uint64_t requests = 0;
    std::uint64_t answers = 0;
    std::uint64_t paired = 0;
    std::uint64_t noiseRuns = 0;
    std::uint64_t noiseBytes = 0;
};

class Sniff {
public:
    Sniff(const CliOptions& options, CommandPort& port, StopSignals& stops, LineOutput& output,
          WatchPublishers& publishers, std::FILE* err)
        : m_options(options), m_port(port), m_stops(stops), m_output(output), m_publishers(publishers), m_err(err),
          m_splitter(SplitterSettings{options.line, SplitterSettings{}.deliverySlack, options.timeout}),
          m_pairer(options.timeout),
          m_wallOffset(std::chrono::duration_cast<BusTime>(WallClock::now().time_since_epoch()) - busNow())
    {
        // Influx's points are readings; the other formats' lines are frames.
        if (options.format == RecordFormat::Influx)
            m_readingLines.emplace(output, options.format);
    }

    int run();

private:
    enum class Step { Go, End };

    Step listen();
    Step take(const std::vector<BusFrame>& frames);
    Step take(const BusFrame& frame);
    Step print(const BusFrame& frame, std::optional<std::chrono::microseconds> turnaround);
    Step giveReading(const BusExchange& exchange);
    Step writeLine(const std::string& line);
    Step lineNotWritten();
    WallClock::time_point wallTime(BusTime at) const;
    void summarise();

    const CliOptions& m_options;
    CommandPort& m_port;
    StopSignals& m_stops;
    LineOutput& m_output;
    WatchPublishers& m_publishers;
    std::FILE* m_err;
    BusSplitter m_splitter;
    ExchangePairer m_pairer;
    // From the splitter's clock to the Unix epoch, as it stood at the start.
    BusTime m_wallOffset;
    std::optional<ReadingLines> m_readingLines;
    PcapWriter m_pcap;
    bool m_pcapOpen = false;
    SniffCounts m_counts;
    int m_status = kExitDone;
};

int Sniff::run()
{
    if (!m_options.pcap.empty()) {
        std::string failure;
        if (!m_pcap.open(m_options.pcap, failure)) {
            std::fprintf(m_err, "thermo-rtu-cli: --pcap: %s\n", failure.c_str());
            return kExitUsage;
        }
        m_pcapOpen = true;
    }
    if (m_options.format == RecordFormat::Csv)
        m_output.setHeader(frameCsvHeader());
    if (!m_output.waitsEndOnStop(m_stops.descriptor())) {
        std::fprintf(m_err, "thermo-rtu-cli: cannot write: %s\n", std::strerror(errno));
        return kExitDeviceError;
    }
    // From here on nothing on the line is missed: a person, or a test,
    // starts the other master after it.
    std::fprintf(m_err, "thermo-rtu-cli: listening on %s at %d bit/s %s, for reading only\n", m_port.path.c_str(),
                 m_options.line.baud, framingName(m_options.line).c_str());
    if (listen() == Step::Go)
        take(m_splitter.finish());
    if (!m_output.finish() && m_status == kExitDone) {
        std::fprintf(m_err, "thermo-rtu-cli: cannot write: %s\n", std::strerror(errno));
        m_status = kExitDeviceError;
    }
    std::string failure;
    if (m_pcapOpen && !m_pcap.close(failure) && m_status == kExitDone) {
        std::fprintf(m_err, "thermo-rtu-cli: --pcap: %s\n", failure.c_str());
        m_status = kExitDeviceError;
    }
    summarise();
    return m_status;
}

// Reads until a stop or the port's loss. While the splitter holds bytes the
// wait ends when it may decide on them: the line's silence is part of what
// it decides by.
Sniff::Step Sniff::listen()
{
    Port& port = *m_port.port;
    std::array<std::uint8_t, 4096> buffer{};
    for (;;) {
        // The broker's connection is kept by this thread between waits.
        if (m_options.mqtt && m_publishers.waitFor(m_stops, 0))
            return Step::Go;
        std::optional<BusTime> limit;
        if (const std::optional<BusTime> decideAt = m_splitter.decideAt())
            limit = std::max(*decideAt - busNow(), BusTime::zero());
        if (m_options.mqtt)
            limit = std::min(limit.value_or(kBrokerTurn), BusTime(kBrokerTurn));
        const InputWait wait =
            limit ? port.waitForInput(*m_port.stopWaiter, *limit) : port.waitForInput(*m_port.stopWaiter);
        switch (wait) {
        case InputWait::Woken:
            if (m_stops.pending())
                return Step::Go;
            continue;
        case InputWait::TimedOut:
            if (take(m_splitter.idle(busNow())) == Step::End)
                return Step::End;
            continue;
        case InputWait::Failed:
            break;
        case InputWait::Queued: {
            std::uint32_t got = 0;
            if (!port.read(buffer.data(), static_cast<std::uint32_t>(buffer.size()), got))
                break;
            if (take(m_splitter.feed(std::span(buffer.data(), got), busNow())) == Step::End)
                return Step::End;
            continue;
        }
        }
        std::fprintf(m_err, "thermo-rtu-cli: %s: port lost (unplugged, or its far end closed)\n", m_port.path.c_str());
        m_status = kExitDeviceError;
        return Step::Go;
    }
}

Sniff::Step Sniff::take(const std::vector<BusFrame>& frames)
{
    for (const BusFrame& frame : frames) {
        if (take(frame) == Step::End)
            return Step::End;
    }
    return Step::Go;
}

Sniff::Step Sniff::take(const BusFrame& frame)
{
    if (m_pcapOpen && frame.direction != FrameDirection::Noise) {
        BusFrame stamped = frame;
        stamped.firstByteAt += m_wallOffset;
        stamped.lastByteAt += m_wallOffset;
        std::string failure;
        if (!m_pcap.write(stamped, failure)) {
            std::fprintf(m_err, "thermo-rtu-cli: --pcap: %s\n", failure.c_str());
            m_status = kExitDeviceError;
            return Step::End;
        }
    }
    switch (frame.direction) {
    case FrameDirection::Noise:
        ++m_counts.noiseRuns;
        m_counts.noiseBytes += frame.bytes.size();
        return print(frame, std::nullopt);
    case FrameDirection::Request:
        ++m_counts.requests;
        m_pairer.take(frame);
        return print(frame, std::nullopt);
    case FrameDirection::Answer:
        break;
    }
    ++m_counts.answers;
    for (const BusExchange& exchange : m_pairer.take(frame)) {
        if (exchange.kind == BusExchange::Kind::Unrequested)
            return print(exchange.answer, std::nullopt);
        if (exchange.kind != BusExchange::Kind::Answered)
            continue;
        ++m_counts.paired;
        if (print(exchange.answer, exchange.turnaround) == Step::End)
            return Step::End;
        return giveReading(exchange);
    }
    return Step::Go;
}

Sniff::Step Sniff::print(const BusFrame& frame, std::optional<std::chrono::microseconds> turnaround)
{
    const SniffedFrame sniffed{wallTime(frame.firstByteAt), frame, turnaround};
    switch (m_options.format) {
    case RecordFormat::Text:
        return writeLine(frameTextLine(sniffed));
    case RecordFormat::Csv:
        return writeLine(frameCsvLine(sniffed));
    case RecordFormat::JsonLines:
        return writeLine(frameJsonLine(sniffed));
    case RecordFormat::Influx:
        // Points are readings: giveReading writes them.
        break;
    }
    return Step::Go;
}

// A good answer to a read of the sensor's holding registers that covers
// the emissivity, TO and TA, from a sensor this run gives readings of: the
// reading watch would have made of it, handed on as watch hands its own.
Sniff::Step Sniff::giveReading(const BusExchange& exchange)
{
    const BusFrame& answer = exchange.answer;
    if (answer.function != kReadHoldingRegisters || !answer.start)
        return Step::Go;
    const std::size_t first = *answer.start;
    const std::size_t end = first + answer.registers.size();
    if (first > kEmissivityRegister || end <= kAmbientTemperatureRegister)
        return Step::Go;
    const auto sensor = std::find_if(m_options.sensors.begin(), m_options.sensors.end(),
                                     [&](const WatchedSensor& watched) { return watched.address == answer.address; });
    if (sensor == m_options.sensors.end())
        return Step::Go;
    // The data: after the address, the function and the byte count.
    const SensorValues values =
        sensorValuesIn(*answer.start, std::span(answer.bytes).subspan(3, 2 * answer.registers.size()));
    Reading reading;
    reading.time = wallTime(exchange.request.firstByteAt);
    reading.address = answer.address;
    reading.sensorName = sensor->name;
    reading.sensorKey = sensorKey(sensor->address, sensor->name, m_options.instance);
    reading.objectTemperature = values.objectTemperature;
    reading.ambientTemperature = values.ambientTemperature;
    reading.emissivity = values.emissivity;
    reading.outcome = Verdict{};
    // As watch's: from the request's start to the answer's last byte.
    reading.turnaround = answer.lastByteAt - exchange.request.firstByteAt;
    if (m_readingLines) {
        m_readingLines->take(reading);
        if (!m_readingLines->written())
            return lineNotWritten();
    }
    m_publishers.take(reading);
    // It answered the other master: as far as anyone can tell, it answers.
    m_publishers.sensorOnline(answer.address, true);
    return Step::Go;
}

Sniff::Step Sniff::writeLine(const std::string& line)
{
    if (m_output.writeLine(line))
        return Step::Go;
    return lineNotWritten();
}

Sniff::Step Sniff::lineNotWritten()
{
    // As watch's output: a reader gone or a stop ends it quietly.
    if (!m_output.readerGone() && m_output.notWritten() == 0) {
        std::fprintf(m_err, "thermo-rtu-cli: cannot write: %s\n", std::strerror(errno));
        m_status = kExitDeviceError;
    }
    return Step::End;
}

WallClock::time_point Sniff::wallTime(BusTime at) const
{
    return WallClock::time_point(std::chrono::duration_cast<WallClock::duration>(at + m_wallOffset));
}

void Sniff::summarise()
{
    const auto count = [](std::uint64_t value) { return static_cast<unsigned long long>(value); };
    std::fprintf(m_err,
                 "thermo-rtu-cli: %llu requests, %llu answers (%llu paired with their request); noise: %llu "
                 "bytes in %llu runs\n",
                 count(m_counts.requests), count(m_counts.answers), count(m_counts.paired), count(m_counts.noiseBytes),
                 count(m_counts.noiseRuns));
}

} // namespace

int runSniff(const CliOptions& options, CommandPort& port, StopSignals& stops, LineOutput& output,
             WatchPublishers& publishers, std::FILE* err)
{
    try {
        publishers.connect();
    } catch (const std::runtime_error& failure) {
        std::fprintf(err, "thermo-rtu-cli: %s\n", failure.what());
        return kExitUsage;
    }
    return Sniff(options, port, stops, output, publishers, err).run();
}

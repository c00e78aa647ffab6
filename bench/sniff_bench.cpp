// Listening to a bus another master drives: how many frames the splitter and
// the pairer get right, side by side with splitting on silence alone.
//
// 1. Generated traffic with a real line's timing (100,000 frames a speed):
//    reads, writes (0x06 answered by its echo, 0x10), exceptions, broadcast
//    writes and now and then a glitch of noise, back to back at the minimum
//    gap; passed on byte by byte and in a USB adapter's 16 ms chunks.
// 2. The simulator's tap in 16 ms chunks while libmodbus, another master,
//    reads, writes and provokes exceptions on the simulated sensor, paced at
//    the line speed, for a few seconds a speed.

#include "bench/bench_options.h"
#include "bench/bench_support.h"
#include "exchange/answer_frame.h"
#include "modbus/crc16.h"
#include "sim/sim_process.h"
#include "sniff/bus_splitter.h"
#include "sniff/exchange_pairer.h"
#include "tests/sniff/bus_traffic.h"
#include "tests/sniff/tap_listener.h"

#include <modbus.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <tuple>

namespace {

using namespace std::chrono_literals;

constexpr std::int32_t kSpeeds[] = {9600, 19200, 115200};
// The tap run passes the simulator the same 16 as text and the table labels spell it out, so a
// change here has to be made in those places too.
constexpr auto kChunk = 16ms;
// The pairer gets this limit in both parts, and driveMaster lets libmodbus wait the same one
// second for an answer.
constexpr auto kAnswerDeadline = 1s;

// Traffic as it was, each frame with where it starts in the byte stream.
struct Truth {
    std::vector<TrafficItem> items;
    // Noise has no entry, so a frame reported where a glitch begins finds nothing here and counts
    // as invented.
    std::map<std::size_t, std::size_t> frameAt;   // offset -> item index
    // A broadcast has no entry, as nothing answers it.
    std::map<std::size_t, std::size_t> answerFor; // request's offset -> its answer's
    // Leaves noise out. It is the divisor of the percentages and can end one above the number
    // asked for.
    std::size_t frames = 0;
    std::size_t broadcasts = 0;
    std::size_t noiseBytes = 0;
};

// Adds whole exchanges until there are enough frames. The count is checked only between exchanges,
// so with 99,999 of 100,000 done, a request and its answer still go in and the total is 100,001.
// The same seed repeats the same traffic on the same standard library.
Truth generate(std::size_t frames, const LineSettings& line, std::uint32_t seed)
{
    Truth truth;
    std::mt19937 random(seed);
    const auto gap = frameGap(line);
    const auto percent = [&] { return std::uniform_int_distribution<int>(0, 99)(random); };
    const auto number = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    std::size_t offset = 0;
    std::optional<std::size_t> requestOffset;
    // Books an item under the offset where it starts, so this has to happen before offset moves
    // on. Noise moves offset as well, because the scorer counts noise bytes to work out where each
    // frame begins.
    const auto add = [&](FrameDirection direction, Bytes bytes) {
        if (direction != FrameDirection::Noise)
            truth.frameAt[offset] = truth.items.size();
        if (direction == FrameDirection::Request)
            requestOffset = offset;
        // Dereferences the latest request's offset, so a request has to come first; the branches
        // below add the request and then its answer.
        if (direction == FrameDirection::Answer)
            truth.answerFor[*requestOffset] = offset;
        if (direction == FrameDirection::Noise)
            truth.noiseBytes += bytes.size();
        else
            ++truth.frames;
        offset += bytes.size();
        truth.items.push_back({direction, std::move(bytes), direction == FrameDirection::Noise ? 0us : gap});
    };
    std::vector<std::uint16_t> registers;
    while (truth.frames < frames) {
        const auto address = static_cast<std::uint8_t>(number(1, 3));
        // A glitch in the gap before one exchange in 500.
        if (number(0, 499) == 0) {
            Bytes glitch(static_cast<std::size_t>(number(1, 3)));
            for (std::uint8_t& byte : glitch)
                byte = static_cast<std::uint8_t>(number(0, 255));
            add(FrameDirection::Noise, glitch);
        }
        const int kind = percent();
        // The thresholds are cumulative percentages: 62 % holding register reads, 5 % input
        // register reads, 3 % coil reads, 10 % single writes, 5 % multiple writes, 7 % refused
        // reads, 7 % refused writes and 1 % broadcasts.
        if (kind < 62) {
            const auto count = static_cast<std::uint16_t>(number(1, 10));
            registers.assign(count, 0);
            for (std::uint16_t& value : registers)
                value = static_cast<std::uint16_t>(number(0, 0xFFFF));
            add(FrameDirection::Request, readRequest(address, kReadHoldingRegisters, 0, count));
            add(FrameDirection::Answer, registersAnswer(address, kReadHoldingRegisters, registers));
        } else if (kind < 67) {
            add(FrameDirection::Request, readRequest(address, kReadInputRegisters, 8, 2));
            add(FrameDirection::Answer,
                registersAnswer(address, kReadInputRegisters, {static_cast<std::uint16_t>(number(0, 0xFFFF)), 7}));
        } else if (kind < 70) {
            // Twelve coils fill one byte and four bits of a second, hence the second byte 0x0F
            // with its upper four bits clear.
            add(FrameDirection::Request, readRequest(address, kReadCoils, 0, 12));
            add(FrameDirection::Answer,
                bitsAnswer(address, kReadCoils, {static_cast<std::uint8_t>(number(0, 255)), 0x0F}));
        } else if (kind < 80) {
            // The answer to a single write repeats the request byte for byte, so only what came
            // before can tell the two directions apart.
            const Bytes write =
                writeSingle(address, kWriteSingleRegister, 2, static_cast<std::uint16_t>(number(0, 200)));
            add(FrameDirection::Request, write);
            add(FrameDirection::Answer, write);
        } else if (kind < 85) {
            add(FrameDirection::Request, writeRegistersRequest(address, 0, {1, 2, 3}));
            add(FrameDirection::Answer, writeSeveralAnswer(address, kWriteMultipleRegisters, 0, 3));
        } else if (kind < 92) {
            add(FrameDirection::Request, readRequest(address, kReadHoldingRegisters, 10, 1));
            add(FrameDirection::Answer, exceptionAnswer(address, kReadHoldingRegisters, 2));
        } else if (kind < 99) {
            add(FrameDirection::Request, writeSingle(address, kWriteSingleRegister, 3, 1));
            add(FrameDirection::Answer, exceptionAnswer(address, kWriteSingleRegister, 2));
        } else {
            // Address 0 is the broadcast address: no answer is added, and the next item belongs to
            // another exchange.
            add(FrameDirection::Request, writeSingle(0, kWriteSingleRegister, 2, 95));
            ++truth.broadcasts;
        }
    }
    return truth;
}

// Splitting on silence alone: a frame is what lies between two silences of
// the frame gap. A piece that is one whole frame by the length rules and its
// CRC is taken, an answer when it can answer the request before it; anything
// else is noise.
class SilenceSplitter {
public:
    explicit SilenceSplitter(const LineSettings& line) : m_gap(frameGap(line)) {}

    // All bytes of one call share one arrival time, so a silence inside a chunk cannot be seen. If
    // chunks come 16 ms apart and the gap is shorter, each chunk ends the piece before it,
    // wherever the frames really begin and end.
    std::vector<BusFrame> feed(std::span<const std::uint8_t> bytes, BusTime at)
    {
        std::vector<BusFrame> frames;
        // The silence is known only once the next bytes arrive, so the old piece has to be closed
        // before these are appended.
        if (!m_bytes.empty() && at - m_lastAt >= m_gap)
            frames.push_back(piece());
        if (m_bytes.empty())
            m_firstAt = at;
        m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
        m_lastAt = at;
        return frames;
    }

    // The last piece has no later bytes to end it, so it is closed here.
    std::vector<BusFrame> finish()
    {
        if (m_bytes.empty())
            return {};
        return {piece()};
    }

private:
    // Turns the gathered bytes into one frame or noise and empties the buffer. Both callers make
    // sure that the buffer is not empty.
    BusFrame piece()
    {
        // The length has to match the piece exactly: two 8-byte requests run together make 16
        // bytes, the rule says 8, and the whole piece becomes noise. The length is used only after
        // its kind is Known.
        const auto whole = [&](FrameLength length) {
            return length.kind == FrameLength::Kind::Known &&
                   static_cast<std::size_t>(length.length) == m_bytes.size() &&
                   frameCrcHolds(m_bytes.data(), length.length);
        };
        FrameDirection direction = FrameDirection::Noise;
        const bool asAnswer = whole(answerLength(m_bytes));
        const bool asRequest = whole(requestLength(m_bytes));
        // The order settles pieces that fit both ways. A single write with no request waiting is
        // taken as a request; its identical echo then finds that request waiting and is taken as
        // the answer. Without this test first, the echo would count as a second request.
        if (asAnswer && m_awaiting && mayAnswer(*m_awaiting, m_bytes[0], m_bytes[1]))
            direction = FrameDirection::Answer;
        else if (asRequest)
            direction = FrameDirection::Request;
        else if (asAnswer)
            direction = FrameDirection::Answer;
        BusFrame frame = decodedFrame(direction, m_bytes, m_firstAt, m_lastAt);
        // Noise leaves the waiting request in place, so an answer after a glitch can still be
        // matched to it.
        if (direction == FrameDirection::Request)
            m_awaiting = frame;
        else if (direction == FrameDirection::Answer)
            m_awaiting.reset();
        m_bytes.clear();
        return frame;
    }

    std::chrono::microseconds m_gap;
    Bytes m_bytes;
    BusTime m_firstAt{};
    BusTime m_lastAt{};
    std::optional<BusFrame> m_awaiting;
};

struct Score {
    // An exchange adds two and a broadcast one, so a perfect run reaches Truth::frames.
    std::size_t framesRight = 0; // split right, and paired right (or a broadcast)
    std::size_t splitRight = 0;  // the right bytes and direction
    std::size_t invented = 0;    // a frame that was not on the line
    std::size_t pairedRight = 0; // exchanges
    // Grows with lost frames too: an 8-byte request given up as noise adds 8 to the glitches' own
    // bytes.
    std::size_t noiseBytes = 0;  // reported as noise
    double microsecondsAFrame = 0;
};

// Runs the frames a splitter gives through the pairer and scores them against
// what was on the line. Each frame's place in the byte stream is known,
// since no byte is ever dropped: noise counts too.
class Scorer {
public:
    explicit Scorer(const Truth& truth) : m_truth(truth), m_pairer(kAnswerDeadline) {}

    // Expects frames and noise in stream order with each byte given exactly once; one byte lost or
    // repeated would shift the offsets of all that follows.
    void take(const std::vector<BusFrame>& frames)
    {
        for (const BusFrame& frame : frames) {
            const std::size_t offset = m_offset;
            m_offset += frame.bytes.size();
            // Noise only moves the offset on; the pairer does not get to see it.
            if (frame.direction == FrameDirection::Noise) {
                m_score.noiseBytes += frame.bytes.size();
                continue;
            }
            const auto found = m_truth.frameAt.find(offset);
            // A frame is right only if it starts, ends and points the same way as a real one. A
            // correct start with a wrong length still counts as invented.
            const bool right = found != m_truth.frameAt.end() &&
                               m_truth.items[found->second].bytes.size() == frame.bytes.size() &&
                               m_truth.items[found->second].direction == frame.direction;
            if (right) {
                ++m_score.splitRight;
                if (frame.address == 0)
                    ++m_score.framesRight;
            } else {
                ++m_score.invented;
            }
            // Noted before the pairer runs, so that judge can find the offset of a request when
            // the pairer gives it back in an exchange.
            if (frame.direction == FrameDirection::Request)
                m_requestOffsets[identity(frame)] = offset;
            // The frame just taken is assumed to be the answer that completes an exchange, so its
            // offset goes along.
            for (const BusExchange& exchange : m_pairer.take(frame))
                judge(exchange, offset);
        }
    }

    Score finish()
    {
        // Offset 0 matches no true answer, since a request always lies before it in the stream.
        // Exchanges that come out only now therefore add nothing to the score.
        for (const BusExchange& exchange : m_pairer.finish())
            judge(exchange, 0);
        return m_score;
    }

private:
    // Credits an answered exchange only if the answer starts where the real answer to that very
    // request starts. Unanswered and unrequested ones add nothing.
    void judge(const BusExchange& exchange, std::size_t answerOffset)
    {
        if (exchange.kind != BusExchange::Kind::Answered)
            return;
        const auto request = m_requestOffsets.find(identity(exchange.request));
        if (request == m_requestOffsets.end())
            return;
        const auto pair = m_truth.answerFor.find(request->second);
        if (pair != m_truth.answerFor.end() && pair->second == answerOffset &&
            m_truth.frameAt.count(request->second) != 0) {
            ++m_score.pairedRight;
            m_score.framesRight += 2;
        }
    }

    // Held by reference, so the truth has to outlive the scorer.
    const Truth& m_truth;
    ExchangePairer m_pairer;
    std::size_t m_offset = 0;
    // A request the pairer gives back is known by its time, length and CRC:
    // two of the same in one chunk cannot both be waiting for an answer.
    using Identity = std::tuple<long long, std::size_t, std::uint16_t>;
    // The CRC is the last two bytes, at offset 6 of an 8-byte request. Frames of one chunk can
    // share their time, which is why length and CRC are needed as well.
    static Identity identity(const BusFrame& frame)
    {
        return {frame.firstByteAt.count(), frame.bytes.size(),
                fieldAt(frame.bytes.data(), static_cast<std::int32_t>(frame.bytes.size()) - 2)};
    }
    std::map<Identity, std::size_t> m_requestOffsets;
    Score m_score;
};

// The splitter is taken by value, so a run starts with its own state. The time covers splitting,
// pairing and the scorer's lookups, which makes it useful for comparing splitters rather than as
// the cost of splitting alone.
template <typename Splitter> Score scoreOf(Splitter splitter, const Truth& truth, const std::vector<Chunk>& chunks)
{
    Scorer scorer(truth);
    const auto start = BenchClock::now();
    for (const Chunk& chunk : chunks)
        scorer.take(splitter.feed(chunk.bytes, chunk.at));
    // Has to follow the last chunk, or the bytes a splitter still holds would be missing from the
    // score.
    scorer.take(splitter.finish());
    const auto spent = BenchClock::now() - start;
    Score score = scorer.finish();
    score.microsecondsAFrame = microsecondsOf(spent) / static_cast<double>(truth.frames);
    return score;
}

// Three decimals show a single frame in 100,000: 99,998 of them give 99.998 %.
std::string percentOf(std::size_t part, std::size_t whole)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f %%", 100.0 * static_cast<double>(part) / static_cast<double>(whole));
    return text;
}

// The columns have to keep the order of the header in generatedTraffic; the speed is printed
// before the delivery although the parameters come the other way round.
void printScore(const char* splitter, const char* delivery, std::int32_t baud, const Truth& truth, const Score& score)
{
    std::printf("| %s | %d | %s | %s | %zu | %zu / %zu | %.2f µs |\n", splitter, baud, delivery,
                percentOf(score.framesRight, truth.frames).c_str(), score.invented, score.noiseBytes, truth.noiseBytes,
                score.microsecondsAFrame);
}

void generatedTraffic(std::size_t frames)
{
    std::printf("\n1. Generated traffic, %zu frames a speed\n\n", frames);
    std::printf("| splitter | bit/s | delivery | frames split and paired right | invented | noise bytes "
                "reported / injected | time a frame |\n|---|---|---|---|---|---|---|\n");
    for (const std::int32_t baud : kSpeeds) {
        const LineSettings line{baud, Parity::None, 2};
        // Seeded with the speed, so each speed has its own traffic while both splitters and both
        // deliveries are judged on the same bytes.
        const Truth truth = generate(frames, line, static_cast<std::uint32_t>(baud));
        const std::vector<TimedByte> onLine = onTheLine(truth.items, line, BusTime(1'000'000));
        for (const bool chunked : {false, true}) {
            const std::vector<Chunk> chunks = chunked ? inChunks(onLine, kChunk) : byteByByte(onLine);
            const char* delivery = chunked ? "16 ms chunks" : "byte by byte";
            const Score ours = scoreOf(BusSplitter(SplitterSettings{line}), truth, chunks);
            const Score silence = scoreOf(SilenceSplitter(line), truth, chunks);
            printScore("length rules and CRC", delivery, baud, truth, ours);
            printScore("silence alone", delivery, baud, truth, silence);
            // Only the chunked delivery goes into the summary figures; byte by byte stays in the
            // table.
            if (chunked) {
                printFigure("sniff generated " + std::to_string(baud) + " bit/s, 16 ms chunks",
                            percentOf(ours.framesRight, truth.frames) + " right, " + std::to_string(ours.invented) +
                                " invented (silence alone: " + percentOf(silence.framesRight, truth.frames) + ", " +
                                std::to_string(silence.invented) + " invented)");
            }
        }
    }
}

// libmodbus as the other master: reads, a write and two exceptions in turn.
struct MasterCount {
    // A read of an illegal address returns -1 with errno at MODBUS_ENOBASE + 2 and counts here. A
    // timeout or a bad CRC lies outside that range and counts as failed.
    std::size_t exchanges = 0; // requests that got an answer, exceptions included
    std::size_t failed = 0;
};

// Blocks for the whole duration. If the port cannot be opened, it reports that and returns zero
// counts.
MasterCount driveMaster(const std::string& port, std::int32_t baud, std::chrono::seconds duration)
{
    MasterCount count;
    modbus_t* context = modbus_new_rtu(port.c_str(), baud, 'N', 8, 2);
    if (context == nullptr || modbus_set_slave(context, 1) != 0 || modbus_connect(context) != 0) {
        std::fprintf(stderr, "sniff_bench: libmodbus cannot open %s\n", port.c_str());
        if (context != nullptr)
            modbus_free(context);
        return count;
    }
    modbus_set_response_timeout(context, 1, 0);
    // Sized for the longest read below, five registers.
    std::uint16_t registers[5];
    const auto end = BenchClock::now() + duration;
    // The time is checked between requests only, so the last exchange may run past the end.
    for (int i = 0; BenchClock::now() < end; ++i) {
        int result = 0;
        // Eight requests make a round: 0 to 4 read five registers, 5 writes, 6 and 7 provoke an
        // exception.
        switch (i % 8) {
        case 5:
            result = modbus_write_register(context, 2, 95);
            break;
        case 6:
            result = modbus_read_registers(context, 10, 1, registers); // illegal address
            break;
        case 7:
            result = modbus_write_register(context, 3, 1); // read-only
            break;
        default:
            result = modbus_read_registers(context, 0, 5, registers);
        }
        // An exception answer fails the call with errno MODBUS_ENOBASE + its code.
        if (result >= 0 || (errno > MODBUS_ENOBASE && errno <= MODBUS_ENOBASE + MODBUS_EXCEPTION_GATEWAY_TARGET))
            ++count.exchanges;
        else
            ++count.failed;
    }
    modbus_close(context);
    modbus_free(context);
    return count;
}

void onTheTap(std::chrono::seconds duration)
{
    std::printf("\n2. The simulator's tap in 16 ms chunks, libmodbus the master, %lld s a speed\n\n",
                static_cast<long long>(duration.count()));
    std::printf("| bit/s | exchanges by the master | answered on the tap | unanswered | unrequested | invented "
                "| noise bytes | turnaround median (chunk times) |\n|---|---|---|---|---|---|---|---|\n");
    for (const std::int32_t baud : kSpeeds) {
        // A fresh simulator for each speed, so nothing carries over from the one before.
        SimProcess sim({"--fixed", "--baud", std::to_string(baud), "--pace", "--tap", "--tap-chunk", "16"});
        if (!sim.isRunning()) {
            std::fprintf(stderr, "sniff_bench: %s\n", sim.error().c_str());
            return;
        }
        const LineSettings line{baud, Parity::None, 2};
        // Listening starts before the master sends, so that its first request is heard too.
        TapListener listener(sim.tapPath(), SplitterSettings{line});
        const MasterCount master = driveMaster(sim.portPath(), baud, duration);
        // Each counted exchange puts two frames on the line, and the last may still be on its way
        // when the master is done. The limit keeps lost frames from holding up the run.
        listener.waitForFrames(2 * master.exchanges, 5s);
        const std::vector<BusFrame> frames = listener.stop();

        ExchangePairer pairer(kAnswerDeadline);
        std::size_t answered = 0, unanswered = 0, unrequested = 0, invented = 0, noise = 0;
        std::vector<double> turnarounds;
        const auto count = [&](const std::vector<BusExchange>& exchanges) {
            for (const BusExchange& exchange : exchanges) {
                if (exchange.kind == BusExchange::Kind::Answered) {
                    ++answered;
                    // Microseconds to milliseconds: 16,000 becomes 16.0.
                    turnarounds.push_back(static_cast<double>(exchange.turnaround.count()) / 1000.0);
                }
                unanswered += exchange.kind == BusExchange::Kind::Unanswered ? 1 : 0;
                unrequested += exchange.kind == BusExchange::Kind::Unrequested ? 1 : 0;
            }
        };
        for (const BusFrame& frame : frames) {
            if (frame.direction == FrameDirection::Noise) {
                noise += frame.bytes.size();
                continue;
            }
            // Only device 1 is on this line, and only these functions are asked.
            const std::uint8_t function = frame.function & static_cast<std::uint8_t>(~kExceptionBit);
            // With the exception bit masked off, 0x83 counts as 0x03. There is no list of true
            // frames here, so a wrong frame with a plausible address and function goes unnoticed;
            // an invented one is still passed to the pairer.
            if (frame.address != 1 || (function != kReadHoldingRegisters && function != kWriteSingleRegister))
                ++invented;
            count(pairer.take(frame));
        }
        // Collects what the pairer still holds after the last frame, which would otherwise be
        // missing from the counts.
        count(pairer.finish());
        const Summary turnaround = summarize(turnarounds);
        std::printf("| %d | %zu | %zu | %zu | %zu | %zu | %zu | %.1f ms |\n", baud, master.exchanges, answered,
                    unanswered, unrequested, invented, noise, turnaround.median);
        printFigure("sniff tap " + std::to_string(baud) + " bit/s",
                    std::to_string(answered) + " of " + std::to_string(master.exchanges) + " exchanges paired, " +
                        std::to_string(invented) + " invented, " + std::to_string(noise) + " noise bytes");
    }
}

} // namespace

int main(int argc, char** argv)
{
    generatedTraffic(static_cast<std::size_t>(numberOption(argc, argv, "--frames", 100'000)));
    onTheTap(std::chrono::seconds(numberOption(argc, argv, "--seconds", 10)));
    return 0;
}

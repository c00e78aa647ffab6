// The listening core on the simulator's tap, in a USB adapter's 16 ms chunks,
// while mbpoll, an independent master, reads and writes the simulated sensor:
// every exchange is split and paired right, and nothing else is seen.

#include "sim/sim_process.h"

#include "exchange/answer_frame.h"
#include "sniff/exchange_pairer.h"
#include "tap_listener.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr auto kDeadline = 10s;
constexpr std::int32_t kBaud = 19200;

struct Poll {
    std::vector<std::string> options; // mbpoll's, beyond the line's
    std::vector<std::string> values;  // to write
    std::uint8_t function;
    std::optional<std::uint8_t> exceptionCode;
};

TEST(SniffOnTheTap, SplitsAndPairsEveryExchangeOfAnotherMaster)
{
    SimProcess sim({"--fixed", "--to", "25.34", "--ta", "-1", "--baud", std::to_string(kBaud), "--pace", "--tap",
                    "--tap-chunk", "16"});
    ASSERT_TRUE(sim.isRunning()) << sim.error();
    TapListener listener(sim.tapPath(), SplitterSettings{LineSettings{kBaud, Parity::None, 2}});
    ASSERT_TRUE(listener.isOpen()) << listener.error();

    // mbpoll numbers registers from 1: -r 1 is register 0.
    std::vector<Poll> polls;
    for (int i = 0; i < 6; ++i)
        polls.push_back({{"-t", "4", "-r", "1", "-c", "5"}, {}, kReadHoldingRegisters, {}});
    polls.push_back({{"-t", "4", "-r", "3"}, {"96"}, kWriteSingleRegister, {}});
    polls.push_back({{"-t", "4", "-r", "11"}, {}, kReadHoldingRegisters, 0x02});
    polls.push_back({{"-t", "4", "-r", "4"}, {"1"}, kWriteSingleRegister, 0x02});
    polls.push_back({{"-t", "3", "-r", "1", "-c", "2"}, {}, kReadInputRegisters, 0x01});
    polls.push_back({{"-t", "4", "-r", "3"}, {"95"}, kWriteSingleRegister, {}});
    polls.push_back({{"-t", "4", "-r", "1", "-c", "5"}, {}, kReadHoldingRegisters, {}});

    for (const Poll& poll : polls) {
        std::vector<std::string> command{"mbpoll", "-m",   "rtu", "-a", "1",  "-b", std::to_string(kBaud),
                                         "-P",     "none", "-s",  "2",  "-1", "-o", "1"};
        command.insert(command.end(), poll.options.begin(), poll.options.end());
        command.push_back(sim.portPath());
        command.insert(command.end(), poll.values.begin(), poll.values.end());
        ChildProcess mbpoll(command);
        const ProcessResult result = mbpoll.finish(kDeadline);
        ASSERT_NE(result.status, 127) << "mbpoll is missing (scripts/test.sh installs it)";
        ASSERT_FALSE(result.timedOut) << result.out << result.err;
    }
    EXPECT_TRUE(listener.waitForFrames(2 * polls.size(), kDeadline));
    const std::vector<BusFrame> frames = listener.stop();

    ExchangePairer pairer(1s);
    std::vector<BusExchange> exchanges;
    for (const BusFrame& frame : frames) {
        EXPECT_NE(frame.direction, FrameDirection::Noise) << frame.bytes.size() << " bytes of noise";
        for (BusExchange& exchange : pairer.take(frame))
            exchanges.push_back(std::move(exchange));
    }
    for (BusExchange& exchange : pairer.finish())
        exchanges.push_back(std::move(exchange));

    ASSERT_EQ(exchanges.size(), polls.size());
    for (std::size_t i = 0; i < polls.size(); ++i) {
        const BusExchange& exchange = exchanges[i];
        SCOPED_TRACE("exchange " + std::to_string(i));
        ASSERT_EQ(exchange.kind, BusExchange::Kind::Answered);
        EXPECT_EQ(exchange.request.address, 1);
        EXPECT_EQ(exchange.request.function, polls[i].function);
        EXPECT_EQ(exchange.answer.exceptionCode, polls[i].exceptionCode);
        EXPECT_GE(exchange.turnaround, 0us);
        if (polls[i].function == kReadHoldingRegisters && !polls[i].exceptionCode) {
            ASSERT_EQ(exchange.answer.registers.size(), 5u);
            EXPECT_EQ(exchange.answer.start, std::optional<std::uint16_t>(0));
            EXPECT_EQ(exchange.answer.registers[3], 2534);
            EXPECT_EQ(exchange.answer.registers[4], 0xFF9C); // -1.00
        }
    }
    EXPECT_EQ(exchanges[6].answer.registers, (std::vector<std::uint16_t>{96}));
}

// A stray byte before each answer, as a glitch on an idle line gives: noise
// of one byte each time, the exchanges whole around it.
TEST(SniffOnTheTap, ReportsAStrayByteBeforeEachAnswerAsNoise)
{
    SimProcess sim({"--fixed", "--baud", std::to_string(kBaud), "--pace", "--stray", "--tap", "--tap-chunk", "16"});
    ASSERT_TRUE(sim.isRunning()) << sim.error();
    TapListener listener(sim.tapPath(), SplitterSettings{LineSettings{kBaud, Parity::None, 2}});
    ASSERT_TRUE(listener.isOpen()) << listener.error();
    constexpr int kReads = 4;
    for (int i = 0; i < kReads; ++i) {
        // libmodbus takes the stray byte for the start of the answer and
        // gives up on it: the line still carried a whole answer.
        ChildProcess mbpoll({"mbpoll", "-m",   "rtu", "-a", "1",  "-b", std::to_string(kBaud),
                             "-P",     "none", "-s",  "2",  "-1", "-o", "1",
                             "-t",     "4",    "-r",  "1",  "-c", "5",  sim.portPath()});
        ASSERT_FALSE(mbpoll.finish(kDeadline).timedOut);
    }
    EXPECT_TRUE(listener.waitForFrames(3 * kReads, kDeadline));
    const std::vector<BusFrame> frames = listener.stop();
    ASSERT_EQ(frames.size(), 3u * kReads);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        static const FrameDirection kOrder[] = {FrameDirection::Request, FrameDirection::Noise, FrameDirection::Answer};
        EXPECT_EQ(frames[i].direction, kOrder[i % 3]);
        if (frames[i].direction == FrameDirection::Noise) {
            EXPECT_EQ(frames[i].bytes, (std::vector<std::uint8_t>{0xFF}));
        }
    }
}

} // namespace

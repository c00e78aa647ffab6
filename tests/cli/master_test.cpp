// The command line's exchange core over a pseudo-terminal pair whose far
// side plays the device, through the fault-injecting port system: what a
// clean exchange costs, how the line is claimed before each request, how
// slow answers, stops and failures end one.

#include "cli/command_port.h"
#include "cli/master.h"

#include "exchange/request.h"
#include "tests/support/faulty_port_system.h"
#include "tests/support/pty_pair.h"

#include <gtest/gtest.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

const Bytes kRequest = readRegistersRequest(1, 0, 5);
const Bytes kAnswer = {0x01, 0x03, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x5F, 0x09, 0xE6, 0xFF, 0x9C, 0x13, 0x49};
// The same read answered with other values.
const Bytes kNextAnswer = sealedFrame({0x01, 0x03, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x60, 0x0A, 0x00, 0x00, 0x01});
const LineSettings k9600{9600};

class MasterOverPty : public testing::Test {
protected:
    void SetUp() override
    {
        m_stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        ASSERT_GE(m_stop, 0);
        std::string failure;
        m_port = openCommandPort(m_system, m_line.portPath(), LineSettings{9600}, m_stop, failure);
        ASSERT_TRUE(m_port.port) << failure;
    }

    void TearDown() override
    {
        m_port = {};
        ::close(m_stop);
    }

    Master master(std::chrono::milliseconds timeout) { return Master(*m_port.port, *m_port.stopWaiter, k9600, timeout); }

    ExchangeOutcome exchange(std::chrono::milliseconds timeout)
    {
        Master once = master(timeout);
        return once.exchange(kRequest);
    }

    // Writes `bytes` on the far side and waits until the port has them
    // queued: the pty hands them over in a kernel worker, later under load.
    void queueAtPort(const Bytes& bytes)
    {
        ASSERT_TRUE(m_line.writeFar(bytes));
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        std::uint32_t queued = 0;
        while (m_port.port->queuedBytes(queued) && queued < bytes.size() && std::chrono::steady_clock::now() < deadline)
            m_port.port->waitForInput(*m_port.stopWaiter, 10ms);
        ASSERT_EQ(queued, bytes.size());
    }

    // The device: answers the next request once it has come whole.
    std::thread answerNextRequest(const Bytes& answer)
    {
        return std::thread([this, answer] {
            if (m_line.readFar(kRequest.size()) == kRequest)
                m_line.writeFar(answer);
        });
    }

    void stop()
    {
        const std::uint64_t one = 1;
        ASSERT_EQ(::write(m_stop, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    }

    PtyPair m_line;
    FaultyPortSystem m_system;
    int m_stop = -1;
    CommandPort m_port;
};

// Nothing queued before the request: nothing to discard, one write.
TEST_F(MasterOverPty, CleanExchangeIsAWriteThenWaitsAndReads)
{
    const int writes = m_system.calls(PortOp::Write);
    const int discards = m_system.calls(PortOp::Discard);
    std::thread device = answerNextRequest(kAnswer);
    const ExchangeOutcome outcome = exchange(1000ms);
    device.join();
    EXPECT_EQ(outcome.end, ExchangeOutcome::End::Judged);
    EXPECT_EQ(outcome.judge.verdict().kind, Verdict::Kind::Ok);
    ASSERT_TRUE(outcome.judge.turnaround().has_value());
    EXPECT_EQ(outcome.judge.answer().sensorValues().objectTemperature, 2534);
    EXPECT_EQ(m_system.calls(PortOp::Write) - writes, 1);
    EXPECT_EQ(m_system.calls(PortOp::Discard) - discards, 0);
}

// Whatever came before the request is no answer to it: a late duplicate of
// the last answer, noise on the line, an answer to a dropped exchange.
struct LeftoverCase {
    const char* name;
    Bytes leftover;
};

class LeftoverBeforeTheRequest : public MasterOverPty, public testing::WithParamInterface<LeftoverCase> {};

TEST_P(LeftoverBeforeTheRequest, IsNoAnswer)
{
    queueAtPort(GetParam().leftover);
    std::thread device = answerNextRequest(kNextAnswer);
    const ExchangeOutcome outcome = exchange(1000ms);
    device.join();
    EXPECT_EQ(verdictText(outcome.judge.verdict()), "ok");
    EXPECT_EQ(outcome.judge.answer().sensorValues().objectTemperature, 2560);

    queueAtPort(GetParam().leftover);
    const ExchangeOutcome unanswered = exchange(50ms);
    EXPECT_EQ(verdictText(unanswered.judge.verdict()), "timeout: no reply");
    EXPECT_FALSE(unanswered.judge.turnaround());
}

// The same leftover arriving while the master still keeps the silence after
// its last answer (128 ms at 300 bit/s): the silence's wait drops it.
TEST_P(LeftoverBeforeTheRequest, IsNoAnswerWithinTheSilenceEither)
{
    const LineSettings slow{300};
    std::string failure;
    ASSERT_TRUE(setLine(m_port, slow, failure)) << failure;
    Master reader(*m_port.port, *m_port.stopWaiter, slow, 2000ms);
    std::thread device([&] {
        if (m_line.readFar(kRequest.size()) != kRequest)
            return;
        m_line.writeFar(kAnswer);
        if (m_line.readFar(kRequest.size()) == kRequest)
            m_line.writeFar(kNextAnswer);
    });
    ASSERT_EQ(reader.exchange(kRequest).judge.verdict().kind, Verdict::Kind::Ok);
    queueAtPort(GetParam().leftover);
    const ExchangeOutcome outcome = reader.exchange(kRequest);
    device.join();
    EXPECT_EQ(verdictText(outcome.judge.verdict()), "ok");
    EXPECT_EQ(outcome.judge.answer().sensorValues().objectTemperature, 2560);
}

INSTANTIATE_TEST_SUITE_P(Leftovers, LeftoverBeforeTheRequest,
                         testing::Values(LeftoverCase{"late_duplicate_answer", kAnswer},
                                         LeftoverCase{"one_noise_byte", {0xFF}},
                                         LeftoverCase{"answer_and_noise", [] {
                                                          Bytes both = kAnswer;
                                                          both.push_back(0x00);
                                                          return both;
                                                      }()}),
                         [](const auto& info) { return std::string(info.param.name); });

// The request waits for 3.5 characters of silence after the last byte the
// line carried, however soon it is asked for; a byte in that silence starts
// it over. At 300 bit/s the silence is 128 ms, far longer than a thread
// waits to be scheduled.
TEST_F(MasterOverPty, RequestFollowsTheLastByteOnlyAfterTheFrameGap)
{
    const LineSettings slow{300};
    std::string failure;
    ASSERT_TRUE(setLine(m_port, slow, failure)) << failure;
    Master reader(*m_port.port, *m_port.stopWaiter, slow, 1000ms);
    std::chrono::steady_clock::time_point answered, noise, arrived;
    std::thread device([&] {
        m_line.readFar(kRequest.size());
        answered = std::chrono::steady_clock::now();
        m_line.writeFar(kAnswer);
        std::this_thread::sleep_for(20ms);
        noise = std::chrono::steady_clock::now();
        m_line.writeFar({0xFF});
        const Bytes next = m_line.readFar(kRequest.size());
        arrived = std::chrono::steady_clock::now();
        if (next == kRequest)
            m_line.writeFar(kNextAnswer);
    });
    ASSERT_EQ(reader.exchange(kRequest).judge.verdict().kind, Verdict::Kind::Ok);
    const ExchangeOutcome outcome = reader.exchange(kRequest);
    device.join();
    EXPECT_EQ(outcome.judge.answer().sensorValues().objectTemperature, 2560);
    EXPECT_GE(arrived - answered, frameGap(slow));
    EXPECT_GE(arrived - noise, frameGap(slow));
}

// A byte that came after the answer and waits in the queue when the next
// request is asked for is dropped, and it too was on the line: the silence
// counts from its discard, not from the answer.
TEST_F(MasterOverPty, LeftoverFoundQueuedStartsTheSilenceOver)
{
    const LineSettings slow{300};
    std::string failure;
    ASSERT_TRUE(setLine(m_port, slow, failure)) << failure;
    Master reader(*m_port.port, *m_port.stopWaiter, slow, 1000ms);
    std::thread first = answerNextRequest(kAnswer);
    ASSERT_EQ(reader.exchange(kRequest).judge.verdict().kind, Verdict::Kind::Ok);
    first.join();
    std::this_thread::sleep_for(frameGap(slow) * 3 / 4);
    const auto noise = std::chrono::steady_clock::now();
    queueAtPort({0xFF});
    std::chrono::steady_clock::time_point arrived;
    std::thread device([&] {
        const Bytes next = m_line.readFar(kRequest.size());
        arrived = std::chrono::steady_clock::now();
        if (next == kRequest)
            m_line.writeFar(kNextAnswer);
    });
    const ExchangeOutcome outcome = reader.exchange(kRequest);
    device.join();
    EXPECT_EQ(outcome.judge.answer().sensorValues().objectTemperature, 2560);
    EXPECT_GE(arrived - noise, frameGap(slow));
}

TEST_F(MasterOverPty, AnswerTricklingInEndsWithinTheTimeoutAndTwiceItsLineTime)
{
    // One byte every 150 ms: begun, the answer has 300 ms plus twice its
    // 17 ms on the line, and gets no more for each byte that comes.
    std::atomic<bool> done{false};
    std::thread device([&] {
        m_line.readFar(kRequest.size());
        for (std::size_t i = 0; i < kAnswer.size() && !done; ++i) {
            m_line.writeFar({kAnswer[i]});
            m_line.farStaysQuiet(150ms);
        }
    });
    const ExchangeOutcome outcome = exchange(300ms);
    done = true;
    device.join();
    EXPECT_EQ(outcome.judge.verdict().kind, Verdict::Kind::Partial);
    EXPECT_LT(outcome.judge.verdict().received, 15);
    EXPECT_FALSE(outcome.judge.turnaround().has_value());
}

TEST_F(MasterOverPty, SilenceIsNoReplyWithoutATurnaround)
{
    const ExchangeOutcome outcome = exchange(30ms);
    EXPECT_EQ(outcome.end, ExchangeOutcome::End::Judged);
    EXPECT_EQ(verdictText(outcome.judge.verdict()), "timeout: no reply");
    EXPECT_FALSE(outcome.judge.turnaround().has_value());
}

TEST_F(MasterOverPty, StopDropsTheExchangeAndItsLateAnswerIsDiscarded)
{
    Master reader = master(1000ms);
    stop();
    EXPECT_EQ(reader.exchange(kRequest).end, ExchangeOutcome::End::Stopped);
    std::uint64_t count = 0;
    ASSERT_EQ(::read(m_stop, &count, sizeof count), static_cast<ssize_t>(sizeof count));

    // The dropped exchange's answer, come late.
    m_line.readFar(kRequest.size());
    queueAtPort(kAnswer);
    std::thread device = answerNextRequest(kNextAnswer);
    const ExchangeOutcome next = reader.exchange(kRequest);
    device.join();
    EXPECT_EQ(next.judge.verdict().kind, Verdict::Kind::Ok);
    EXPECT_EQ(next.judge.answer().sensorValues().objectTemperature, 2560);
}

struct FailureCase {
    const char* name;
    PortOp op;
};

class MasterPortFails : public MasterOverPty, public testing::WithParamInterface<FailureCase> {};

TEST_P(MasterPortFails, EndsTheExchangeWithoutAVerdict)
{
    // No request goes out when the write fails or the line cannot be
    // claimed, so no device answers it.
    std::thread device;
    if (GetParam().op != PortOp::Write && GetParam().op != PortOp::QueuedBytes)
        device = answerNextRequest(kAnswer);
    m_system.fail(GetParam().op);
    const ExchangeOutcome outcome = exchange(1000ms);
    m_system.healAll();
    if (device.joinable())
        device.join();
    EXPECT_EQ(outcome.end, ExchangeOutcome::End::PortFailed);
    EXPECT_FALSE(outcome.judge.turnaround().has_value());
}

INSTANTIATE_TEST_SUITE_P(Failures, MasterPortFails,
                         testing::Values(FailureCase{"write", PortOp::Write}, FailureCase{"wait", PortOp::WaitForInput},
                                         FailureCase{"read", PortOp::Read},
                                         FailureCase{"queue_status", PortOp::QueuedBytes}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CommandPortOpening, SaysWhyItFailedPathFirst)
{
    PtyPair line;
    FaultyPortSystem system;
    std::string failure;
    system.fail(PortOp::ConfigureLine);
    EXPECT_FALSE(openCommandPort(system, line.portPath(), LineSettings{19200}, -1, failure).port);
    EXPECT_EQ(failure, line.portPath() + ": cannot set the line to 19200 bit/s 8N2");
    system.healAll();

    system.fail(PortOp::CreateWaiter);
    EXPECT_FALSE(openCommandPort(system, line.portPath(), LineSettings{19200}, 0, failure).port);
    EXPECT_EQ(failure, line.portPath() + ": cannot wait for input");
    EXPECT_EQ(system.livePorts(), 0);
}

// RS-485 mode is set and read back before the port is the command's; a
// driver that refuses it, or reads back other, leaves no port open, its lock
// released, and the mode taken out again.
struct Rs485Case {
    const char* name;
    FaultyPortSystem::Rs485Driver driver;
    bool setFails;
    bool opens;
    std::string cause; // after the path; empty when it opens
};

class CommandPortRs485 : public testing::TestWithParam<Rs485Case> {};

// The descriptor a command's waits watch for a stop.
struct StopDescriptor {
    StopDescriptor() = default;
    StopDescriptor(const StopDescriptor&) = delete;
    StopDescriptor& operator=(const StopDescriptor&) = delete;
    ~StopDescriptor() { ::close(fd); }
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
};

TEST_P(CommandPortRs485, IsSetAndReadBackOrTheOpeningFails)
{
    const Rs485Case& c = GetParam();
    PtyPair line;
    FaultyPortSystem system;
    StopDescriptor stop;
    system.driveRs485(c.driver);
    if (c.setFails)
        system.fail(PortOp::SetRs485);
    const Rs485Mode asked{2ms, 3ms};
    std::string failure;
    CommandPort opened = openCommandPort(system, line.portPath(), k9600, stop.fd, failure, PortModes{asked, false});
    EXPECT_EQ(opened.port != nullptr, c.opens) << failure;
    if (c.opens) {
        EXPECT_EQ(system.rs485Left(), asked);
        opened = {};
    } else {
        EXPECT_EQ(failure, line.portPath() + ": " + c.cause);
        EXPECT_FALSE(system.rs485Left().has_value());
        EXPECT_EQ(system.livePorts(), 0);
    }
    // Nothing is held: the port opens again.
    system.healAll();
    EXPECT_TRUE(openCommandPort(system, line.portPath(), k9600, stop.fd, failure).port) << failure;
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, CommandPortRs485,
    testing::Values(
        // A pseudo-terminal has no RS-485 mode, as most USB adapters' drivers.
        Rs485Case{"PseudoTerminal", FaultyPortSystem::Rs485Driver::Real, false, false,
                  "the driver refused RS-485 mode (RTS on send, off after; delays 2 ms before, 3 ms after send): "
                  "Inappropriate ioctl for device"},
        Rs485Case{"Refused", FaultyPortSystem::Rs485Driver::Taken, true, false,
                  "the driver refused RS-485 mode (RTS on send, off after; delays 2 ms before, 3 ms after send): "
                  "Invalid argument"},
        Rs485Case{"ReadBackOff", FaultyPortSystem::Rs485Driver::ReadsOff, false, false,
                  "the driver did not take RS-485 mode (RTS on send, off after; delays 2 ms before, 3 ms after send): "
                  "it reads back other"},
        Rs485Case{"Taken", FaultyPortSystem::Rs485Driver::Taken, false, true, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Low latency refused is said, and the port is the command's all the same.
TEST(CommandPortLowLatency, RefusedIsSaidAndThePortOpens)
{
    PtyPair line;
    FaultyPortSystem system;
    StopDescriptor stop;
    for (const bool injected : {false, true}) {
        if (injected)
            system.fail(PortOp::SetLowLatency);
        std::string failure;
        const CommandPort opened =
            openCommandPort(system, line.portPath(), k9600, stop.fd, failure, PortModes{{}, true});
        ASSERT_TRUE(opened.port) << failure;
        EXPECT_EQ(opened.lowLatencyRefusal, line.portPath() + ": the driver refused low latency (ASYNC_LOW_LATENCY): " +
                                                (injected ? "Invalid argument" : "Inappropriate ioctl for device") +
                                                "; going on without it");
    }
    std::string failure;
    EXPECT_EQ(openCommandPort(system, line.portPath(), k9600, stop.fd, failure).lowLatencyRefusal, "");
    EXPECT_EQ(system.calls(PortOp::SetLowLatency), 2);
}

} // namespace

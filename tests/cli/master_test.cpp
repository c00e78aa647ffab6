// The command line's exchange core over a pseudo-terminal pair whose far
// side plays the device, through the fault-injecting port system: what a
// clean exchange costs, how leftovers, stops and failures end one.

#include "cli/command_port.h"
#include "cli/master.h"

#include "exchange/request.h"
#include "tests/support/faulty_port_system.h"
#include "tests/support/pty_pair.h"

#include <gtest/gtest.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <thread>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

const Bytes kRequest = readRegistersRequest(1, 0, 5);
const Bytes kAnswer = {0x01, 0x03, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x5F, 0x09, 0xE6, 0xFF, 0x9C, 0x13, 0x49};

class MasterOverPty : public testing::Test {
protected:
    void SetUp() override
    {
        m_stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        ASSERT_GE(m_stop, 0);
        std::string failure;
        m_port = openCommandPort(m_system, m_line.portPath(), 9600, m_stop, failure);
        ASSERT_TRUE(m_port.port) << failure;
    }

    void TearDown() override
    {
        m_port = {};
        ::close(m_stop);
    }

    ExchangeOutcome exchange(std::chrono::milliseconds timeout)
    {
        Master master(*m_port.port, *m_port.stopWaiter, 9600, timeout);
        return exchangeWith(master);
    }

    ExchangeOutcome exchangeWith(Master& master)
    {
        AnswerAssembly assembly(expectationFor(kRequest));
        return master.exchange(kRequest, assembly);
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

    // Answers the next request once the port has discarded its input and
    // written the request (the fault-injecting port counts a call as it
    // enters it, so the discard itself is done only once the write is asked).
    std::thread answerAfterDiscard()
    {
        const int discards = m_system.calls(PortOp::Discard);
        const int writes = m_system.calls(PortOp::Write);
        return std::thread([this, discards, writes] {
            m_system.waitForCalls(PortOp::Discard, discards + 1, 5s);
            m_system.waitForCalls(PortOp::Write, writes + 1, 5s);
            m_line.writeFar(kAnswer);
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

TEST_F(MasterOverPty, CleanExchangeIsAWriteAWaitAndARead)
{
    // Queued before the request goes, the answer is there at the first wait.
    queueAtPort(kAnswer);
    const int writes = m_system.calls(PortOp::Write);
    const int waits = m_system.calls(PortOp::WaitForInput);
    const int reads = m_system.calls(PortOp::Read);
    const int discards = m_system.calls(PortOp::Discard);

    const ExchangeOutcome outcome = exchange(1000ms);
    EXPECT_EQ(outcome.end, ExchangeOutcome::End::Judged);
    EXPECT_EQ(outcome.verdict.kind, Verdict::Kind::Ok);
    ASSERT_TRUE(outcome.turnaround.has_value());
    EXPECT_EQ(m_line.readFar(kRequest.size()), kRequest);
    EXPECT_EQ(m_system.calls(PortOp::Write) - writes, 1);
    EXPECT_EQ(m_system.calls(PortOp::WaitForInput) - waits, 1);
    EXPECT_EQ(m_system.calls(PortOp::Read) - reads, 1);
    EXPECT_EQ(m_system.calls(PortOp::Discard) - discards, 0);
}

TEST_F(MasterOverPty, BytesAfterAnAnswerAreDiscardedBeforeTheNextRequest)
{
    Master master(*m_port.port, *m_port.stopWaiter, 9600, 1000ms);
    Bytes answerAndJunk = kAnswer;
    answerAndJunk.push_back(0xFF);
    queueAtPort(answerAndJunk);
    EXPECT_EQ(exchangeWith(master).verdict.kind, Verdict::Kind::Ok);

    // Still queued, the stray byte would stand where the next answer's
    // address belongs.
    std::thread device = answerAfterDiscard();
    const ExchangeOutcome next = exchangeWith(master);
    device.join();
    EXPECT_EQ(next.verdict.kind, Verdict::Kind::Ok);
}

TEST_F(MasterOverPty, AnswerTricklingInKeepsTheDeadlineOpen)
{
    // 15 bytes 40 ms apart take 560 ms, beyond the 300 ms the answer has to
    // begin, but no gap comes near it.
    std::thread device([&] {
        m_line.readFar(kRequest.size());
        for (const std::uint8_t byte : kAnswer) {
            m_line.farStaysQuiet(40ms);
            m_line.writeFar({byte});
        }
    });
    const ExchangeOutcome outcome = exchange(300ms);
    device.join();
    EXPECT_EQ(outcome.verdict.kind, Verdict::Kind::Ok);
    ASSERT_TRUE(outcome.turnaround.has_value());
    EXPECT_GE(*outcome.turnaround, 560ms);
}

TEST_F(MasterOverPty, SilenceIsNoReplyWithoutATurnaround)
{
    const int waits = m_system.calls(PortOp::WaitForInput);
    const ExchangeOutcome outcome = exchange(30ms);
    EXPECT_EQ(outcome.end, ExchangeOutcome::End::Judged);
    EXPECT_EQ(verdictText(outcome.verdict), "timeout: no reply");
    EXPECT_FALSE(outcome.turnaround.has_value());
    EXPECT_EQ(m_system.calls(PortOp::WaitForInput) - waits, 1) << "the wait ran to its deadline at once";
}

TEST_F(MasterOverPty, StopDropsTheExchangeAndTheLineIsClearedAfter)
{
    Master master(*m_port.port, *m_port.stopWaiter, 9600, 1000ms);
    stop();
    const ExchangeOutcome stopped = exchangeWith(master);
    EXPECT_EQ(stopped.end, ExchangeOutcome::End::Stopped);
    std::uint64_t count = 0;
    ASSERT_EQ(::read(m_stop, &count, sizeof count), static_cast<ssize_t>(sizeof count));

    // The dropped exchange's answer, come late.
    queueAtPort(kAnswer);
    std::thread device = answerAfterDiscard();
    const ExchangeOutcome next = exchangeWith(master);
    device.join();
    EXPECT_EQ(next.verdict.kind, Verdict::Kind::Ok);
}

struct FailureCase {
    const char* name;
    PortOp op;
};

class MasterPortFails : public MasterOverPty, public testing::WithParamInterface<FailureCase> {};

TEST_P(MasterPortFails, EndsTheExchangeWithoutAVerdict)
{
    ASSERT_TRUE(m_line.writeFar(kAnswer));
    m_system.fail(GetParam().op);
    const ExchangeOutcome outcome = exchange(1000ms);
    m_system.healAll();
    EXPECT_EQ(outcome.end, ExchangeOutcome::End::PortFailed);
    EXPECT_FALSE(outcome.turnaround.has_value());
}

INSTANTIATE_TEST_SUITE_P(Failures, MasterPortFails,
                         testing::Values(FailureCase{"write", PortOp::Write}, FailureCase{"wait", PortOp::WaitForInput},
                                         FailureCase{"read", PortOp::Read}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CommandPortOpening, SaysWhyItFailedPathFirst)
{
    PtyPair line;
    FaultyPortSystem system;
    std::string failure;
    system.fail(PortOp::ConfigureLine);
    EXPECT_FALSE(openCommandPort(system, line.portPath(), 19200, -1, failure).port);
    EXPECT_EQ(failure, line.portPath() + ": cannot set the line to 19200 bit/s");
    system.healAll();

    system.fail(PortOp::CreateWaiter);
    EXPECT_FALSE(openCommandPort(system, line.portPath(), 19200, 0, failure).port);
    EXPECT_EQ(failure, line.portPath() + ": cannot wait for input");
    EXPECT_EQ(system.livePorts(), 0);
}

} // namespace

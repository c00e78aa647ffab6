/*
 * Wraps the real POSIX port so that the steps of an exchange leave times and counts behind while
 * the calls go through unchanged. StampingPortSystem opens the real port and hands out a
 * StampingPort around it; both write to one ExchangeStamps that the caller owns and that has to
 * outlive them. An exchange leaves its stamps in the order write, wake with data, read-out.
 * Calling clear() before the next exchange is needed, since a first-time stamp stays until then.
 */
#include "bench/stamping_port_system.h"

namespace {

// Stores the time only while the stamp is still 0. The compare and exchange is atomic, so if two
// threads race, one time wins and stays.
void stampFirst(std::atomic<std::int64_t>& stamp)
{
    std::int64_t unset = 0;
    stamp.compare_exchange_strong(unset, stampNow());
}

class StampingPort final : public Port {
public:
    StampingPort(std::unique_ptr<Port> real, ExchangeStamps& stamps) : m_real(std::move(real)), m_stamps(stamps) {}

    bool configureLine(const LineSettings& line) override { return m_real->configureLine(line); }
    LineSettings lineInEffect() override { return m_real->lineInEffect(); }
    std::optional<LineSettings> lineTiming() const override { return m_real->lineTiming(); }
    bool watchInput(bool on) override { return m_real->watchInput(on); }
    bool raiseDtr() override { return m_real->raiseDtr(); }
    std::unique_ptr<InputWaiter> createWaiter() override { return m_real->createWaiter(); }

    std::unique_ptr<InputWaiter> createWaiterOn(int descriptor) override { return m_real->createWaiterOn(descriptor); }

    InputWait waitForInput(InputWaiter& waiter) override { return stamped(m_real->waitForInput(waiter)); }

    InputWait waitForInput(InputWaiter& waiter, std::chrono::microseconds limit) override
    {
        return stamped(m_real->waitForInput(waiter, limit));
    }

    // Each call counts as a read-out, even one that fails; only a successful call that finds 0
    // bytes counts as empty.
    bool queuedBytes(std::uint32_t& count) override
    {
        ++m_stamps.readOuts;
        // A read-out of an earlier answer's notification may still come
        // after the request: the one that counts follows this answer's wake.
        if (m_stamps.dataWake.load() != 0)
            stampFirst(m_stamps.readOutStart);
        const bool result = m_real->queuedBytes(count);
        if (result && count == 0)
            ++m_stamps.emptyReadOuts;
        return result;
    }

    bool read(std::uint8_t* buffer, std::uint32_t max, std::uint32_t& got) override
    {
        return m_real->read(buffer, max, got);
    }

    bool write(const std::uint8_t* data, std::uint32_t count, std::chrono::milliseconds limit) override
    {
        // Both stamps are taken whatever the result, so a failed write leaves them as well.
        stampFirst(m_stamps.writeStart);
        const bool result = m_real->write(data, count, limit);
        stampFirst(m_stamps.writeEnd);
        return result;
    }

    void discard(Queues queues) override { m_real->discard(queues); }

private:
    // Runs after the real wait has returned, so the stamp marks its end. Timeouts and other
    // results pass unstamped.
    InputWait stamped(InputWait result)
    {
        if (result == InputWait::Queued) {
            ++m_stamps.dataWakes;
            m_stamps.lastDataWake = stampNow();
            stampFirst(m_stamps.dataWake);
        }
        return result;
    }

    std::unique_ptr<Port> m_real;
    ExchangeStamps& m_stamps;
};

} // namespace

// Leaves the three counters running. The fields are reset one by one, so this belongs between
// exchanges, not during one.
void ExchangeStamps::clear()
{
    writeStart = 0;
    writeEnd = 0;
    dataWake = 0;
    readOutStart = 0;
    lastDataWake = 0;
}

std::int64_t stampNow()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(BenchClock::now().time_since_epoch()).count();
}

// Both stamps have to be set, as 0 means not yet. From 1,000 to 3,500 gives 2,500 ns.
BenchClock::duration between(std::int64_t from, std::int64_t to)
{
    return std::chrono::nanoseconds(to - from);
}

BenchClock::duration between(BenchClock::time_point from, std::int64_t to)
{
    return std::chrono::nanoseconds(to) - from.time_since_epoch();
}

BenchClock::duration between(std::int64_t from, BenchClock::time_point to)
{
    return to.time_since_epoch() - std::chrono::nanoseconds(from);
}

std::unique_ptr<Port> StampingPortSystem::openPort(const std::string& name, OpenFailure& failure)
{
    // On failure the caller gets null, with the failure as the real system filled it in.
    std::unique_ptr<Port> real = posixPortSystem().openPort(name, failure);
    if (!real)
        return nullptr;
    return std::make_unique<StampingPort>(std::move(real), m_stamps);
}

std::unique_ptr<ManualResetEvent> StampingPortSystem::createEvent(bool signalled)
{
    return posixPortSystem().createEvent(signalled);
}

bool StampingPortSystem::startThread(std::function<void()> body, std::thread& thread)
{
    return posixPortSystem().startThread(std::move(body), thread);
}

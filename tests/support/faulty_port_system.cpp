#include "tests/support/faulty_port_system.h"

#include <algorithm>
#include <cerrno>

namespace {

std::uint32_t bit(PortOp op)
{
    return 1u << static_cast<unsigned>(op);
}

class FaultyPort final : public Port {
public:
    FaultyPort(FaultyPortSystem& system, std::unique_ptr<Port> real) : m_system(system), m_real(std::move(real))
    {
    }
    ~FaultyPort() override { m_system.portReleased(); }

    bool configureLine(const LineSettings& line) override
    {
        if (m_system.enter(PortOp::ConfigureLine))
            return false;
        LineSettings passed = line;
        if (m_system.parityDriver() != FaultyPortSystem::ParityDriver::Real)
            passed.parity = Parity::None;
        if (!m_real->configureLine(passed))
            return false;
        m_parityAsked = line.parity;
        return true;
    }

    std::optional<LineSettings> lineTiming() const override
    {
        std::optional<LineSettings> timing = m_real->lineTiming();
        if (timing && m_system.parityDriver() == FaultyPortSystem::ParityDriver::Kept)
            timing->parity = m_parityAsked;
        return timing;
    }

    LineSettings lineInEffect() override
    {
        LineSettings line = m_real->lineInEffect();
        const std::int32_t taken = m_system.speedTaken();
        if (taken != FaultyPortSystem::kSpeedAsSet)
            line.baud = taken;
        if (m_system.parityDriver() == FaultyPortSystem::ParityDriver::Kept)
            line.parity = m_parityAsked;
        return line;
    }

    bool watchInput(bool on) override { return !m_system.enter(PortOp::WatchInput) && m_real->watchInput(on); }

    bool raiseDtr() override { return !m_system.enter(PortOp::RaiseDtr) && m_real->raiseDtr(); }

    int setRs485(const std::optional<Rs485Mode>& mode) override
    {
        if (m_system.enter(PortOp::SetRs485))
            return EINVAL;
        if (m_system.rs485Driver() == FaultyPortSystem::Rs485Driver::Real)
            return m_real->setRs485(mode);
        m_system.noteRs485(mode);
        return 0;
    }

    std::optional<Rs485Mode> rs485InEffect() override
    {
        switch (m_system.rs485Driver()) {
        case FaultyPortSystem::Rs485Driver::Real:
            return m_real->rs485InEffect();
        case FaultyPortSystem::Rs485Driver::Taken:
            return m_system.rs485Left();
        case FaultyPortSystem::Rs485Driver::ReadsOff:
            break;
        }
        return std::nullopt;
    }

    int setLowLatency() override
    {
        if (m_system.enter(PortOp::SetLowLatency))
            return EINVAL;
        return m_real->setLowLatency();
    }

    std::unique_ptr<InputWaiter> createWaiter() override
    {
        if (m_system.enter(PortOp::CreateWaiter))
            return nullptr;
        return m_real->createWaiter();
    }

    std::unique_ptr<InputWaiter> createWaiterOn(int descriptor) override
    {
        if (m_system.enter(PortOp::CreateWaiter))
            return nullptr;
        return m_real->createWaiterOn(descriptor);
    }

    InputWait waitForInput(InputWaiter& waiter) override
    {
        return m_system.enter(PortOp::WaitForInput) ? InputWait::Failed : m_real->waitForInput(waiter);
    }

    InputWait waitForInput(InputWaiter& waiter, std::chrono::microseconds limit) override
    {
        return m_system.enter(PortOp::WaitForInput) ? InputWait::Failed : m_real->waitForInput(waiter, limit);
    }

    bool queuedBytes(std::uint32_t& count) override
    {
        return !m_system.enter(PortOp::QueuedBytes) && m_real->queuedBytes(count);
    }

    bool read(std::uint8_t* buffer, std::uint32_t max, std::uint32_t& got) override
    {
        got = 0;
        if (m_system.enter(PortOp::Read))
            return false;
        const std::uint32_t limit = m_system.readLimit();
        return m_real->read(buffer, limit == 0 ? max : std::min(max, limit), got);
    }

    bool write(const std::uint8_t* data, std::uint32_t count, std::chrono::milliseconds limit) override
    {
        m_system.noteWriteLimit(limit);
        return !m_system.enter(PortOp::Write) && m_real->write(data, count, limit);
    }

    void discard(Queues queues) override
    {
        m_system.enter(PortOp::Discard);
        m_real->discard(queues);
    }

private:
    FaultyPortSystem& m_system;
    std::unique_ptr<Port> m_real;
    Parity m_parityAsked = Parity::None;
};

} // namespace

const char* portOpName(PortOp op)
{
    switch (op) {
    case PortOp::CreateEvent:
        return "createEvent";
    case PortOp::OpenPort:
        return "openPort";
    case PortOp::ConfigureLine:
        return "configureLine";
    case PortOp::WatchInput:
        return "watchInput";
    case PortOp::RaiseDtr:
        return "raiseDtr";
    case PortOp::CreateWaiter:
        return "createWaiter";
    case PortOp::WaitForInput:
        return "waitForInput";
    case PortOp::QueuedBytes:
        return "queuedBytes";
    case PortOp::Read:
        return "read";
    case PortOp::Write:
        return "write";
    case PortOp::Discard:
        return "discard";
    case PortOp::SetRs485:
        return "setRs485";
    case PortOp::SetLowLatency:
        return "setLowLatency";
    case PortOp::StartThread:
        return "startThread";
    }
    return "?";
}

std::optional<Rs485Mode> FaultyPortSystem::rs485Left() const
{
    const std::lock_guard lock(m_rs485Mutex);
    return m_rs485Left;
}

void FaultyPortSystem::noteRs485(const std::optional<Rs485Mode>& mode)
{
    const std::lock_guard lock(m_rs485Mutex);
    m_rs485Left = mode;
}

void FaultyPortSystem::fail(PortOp op)
{
    m_faults |= bit(op);
}

void FaultyPortSystem::heal(PortOp op)
{
    m_faults &= ~bit(op);
}

void FaultyPortSystem::healAll()
{
    m_faults = 0;
}

bool FaultyPortSystem::failing(PortOp op) const
{
    return (m_faults.load() & bit(op)) != 0 && op != PortOp::Discard;
}

int FaultyPortSystem::calls(PortOp op) const
{
    std::lock_guard lock(m_callsMutex);
    return m_calls[static_cast<std::size_t>(op)];
}

bool FaultyPortSystem::waitForCalls(PortOp op, int count, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_callsMutex);
    return m_called.wait_for(lock, timeout, [&] { return m_calls[static_cast<std::size_t>(op)] >= count; });
}

bool FaultyPortSystem::enter(PortOp op)
{
    {
        std::lock_guard lock(m_callsMutex);
        ++m_calls[static_cast<std::size_t>(op)];
    }
    m_called.notify_all();
    return failing(op);
}

std::unique_ptr<Port> FaultyPortSystem::openPort(const std::string& name, OpenFailure& failure)
{
    if (enter(PortOp::OpenPort)) {
        failure = openFailureFor(name, EIO);
        return nullptr;
    }
    auto real = m_real.openPort(name, failure);
    if (!real)
        return nullptr;
    ++m_livePorts;
    return std::make_unique<FaultyPort>(*this, std::move(real));
}

std::unique_ptr<Port> FaultyPortSystem::openPortForReading(const std::string& name, OpenFailure& failure)
{
    if (enter(PortOp::OpenPort)) {
        failure = openFailureFor(name, EIO);
        return nullptr;
    }
    auto real = m_real.openPortForReading(name, failure);
    if (!real)
        return nullptr;
    ++m_livePorts;
    return std::make_unique<FaultyPort>(*this, std::move(real));
}

std::unique_ptr<ManualResetEvent> FaultyPortSystem::createEvent(bool signalled)
{
    if (enter(PortOp::CreateEvent))
        return nullptr;
    return m_real.createEvent(signalled);
}

bool FaultyPortSystem::startThread(std::function<void()> body, std::thread& thread)
{
    return !enter(PortOp::StartThread) && m_real.startThread(std::move(body), thread);
}

#pragma once

#include "serial/port_system.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

// The operations a FaultyPortSystem counts and can make fail.
enum class PortOp {
    CreateEvent,
    OpenPort,
    ConfigureLine,
    WatchInput,
    RaiseDtr,
    CreateWaiter,
    WaitForInput,
    QueuedBytes,
    Read,
    Write,
    Discard,
    SetRs485,
    SetLowLatency,
    StartThread,
};

const char* portOpName(PortOp op);

// Stands in front of a real port system (the POSIX one by default) and makes
// chosen operations fail on demand, the way the platform reports a failure:
// a null object, false, a wait for input that fails at once, a read
// or write that does nothing. A failing operation does not reach the real
// one. Discarding has no failure; it is only counted.
//
// Faults may be switched and counts read from any thread while a link runs.
// The ports it hands out must be released before it is destroyed.
class FaultyPortSystem final : public PortSystem {
public:
    explicit FaultyPortSystem(PortSystem& real = posixPortSystem()) : m_real(real) {}

    void fail(PortOp op);
    void heal(PortOp op);
    void healAll();
    bool failing(PortOp op) const;

    // How often `op` was asked for since construction, failed or not.
    int calls(PortOp op) const;
    // Waits until `op` has been asked for at least `count` times in all. A
    // wait for the monitor's waitForInput tells that it is entering its wait.
    bool waitForCalls(PortOp op, int count, std::chrono::milliseconds timeout);

    // Ports handed out and not yet released.
    int livePorts() const { return m_livePorts.load(); }

    // Each read delivers at most `max` bytes, like a driver that hands over
    // less than it reported queued; 0 lifts the limit.
    void limitReads(std::uint32_t max) { m_readLimit.store(max); }

    // Ports read back this speed after any setting, like a driver that keeps,
    // clips or rounds what it cannot do (0: a speed that cannot be read).
    void takeSpeed(std::int32_t baud) { m_speedTaken.store(baud); }
    // Ports read back what the line has again.
    void takeSpeedAsSet() { m_speedTaken.store(kSpeedAsSet); }
    std::int32_t speedTaken() const { return m_speedTaken.load(); }
    static constexpr std::int32_t kSpeedAsSet = -1;

    // Where a parity goes. A pseudo-terminal refuses any; a UART's driver
    // keeps it; another drops it and reads back none, without a word.
    enum class ParityDriver {
        Real,    // to the real port
        Kept,    // kept from the real port, read back as asked
        Dropped, // kept from the real port, read back as none
    };
    void driveParity(ParityDriver driver) { m_parityDriver.store(driver); }
    ParityDriver parityDriver() const { return m_parityDriver.load(); }

    // What becomes of RS-485 mode. A pseudo-terminal has none and refuses it;
    // a UART's driver takes it; another takes it and reads back off.
    enum class Rs485Driver {
        Real,     // to the real port
        Taken,    // kept here, read back as set
        ReadsOff, // kept here, read back as off
    };
    void driveRs485(Rs485Driver driver) { m_rs485Driver.store(driver); }
    Rs485Driver rs485Driver() const { return m_rs485Driver.load(); }
    // The RS-485 mode a taking driver was last left in, by any port.
    std::optional<Rs485Mode> rs485Left() const;
    void noteRs485(const std::optional<Rs485Mode>& mode);

    // The time limit of the latest write.
    std::chrono::milliseconds lastWriteLimit() const { return std::chrono::milliseconds(m_lastWriteLimit.load()); }
    void noteWriteLimit(std::chrono::milliseconds limit) { m_lastWriteLimit.store(limit.count()); }

    std::unique_ptr<Port> openPort(const std::string& name, OpenFailure& failure) override;
    // Counted and failed as OpenPort.
    std::unique_ptr<Port> openPortForReading(const std::string& name, OpenFailure& failure) override;
    std::unique_ptr<ManualResetEvent> createEvent(bool signalled) override;
    bool startThread(std::function<void()> body, std::thread& thread) override;

    // Counts `op` and tells whether it is to fail. For the ports it makes.
    bool enter(PortOp op);
    std::uint32_t readLimit() const { return m_readLimit.load(); }
    void portReleased() { --m_livePorts; }

private:
    static constexpr std::size_t kOps = static_cast<std::size_t>(PortOp::StartThread) + 1;

    PortSystem& m_real;
    std::atomic<std::uint32_t> m_faults{0};
    mutable std::mutex m_callsMutex;
    std::condition_variable m_called;
    std::array<int, kOps> m_calls{};
    std::atomic<int> m_livePorts{0};
    std::atomic<std::uint32_t> m_readLimit{0};
    std::atomic<std::int32_t> m_speedTaken{kSpeedAsSet};
    std::atomic<ParityDriver> m_parityDriver{ParityDriver::Real};
    std::atomic<std::int64_t> m_lastWriteLimit{0};
    std::atomic<Rs485Driver> m_rs485Driver{Rs485Driver::Real};
    mutable std::mutex m_rs485Mutex;
    std::optional<Rs485Mode> m_rs485Left;
};

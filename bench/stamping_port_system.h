#pragma once

#include <atomic>
#include <cstdint>

#include "bench/bench_support.h"
#include "serial/port_system.h"

// When the steps of one exchange happened, each the first of its kind since
// clear(): nanoseconds of BenchClock, 0 while not yet. Counts of some steps.
struct ExchangeStamps {
    std::atomic<std::int64_t> writeStart{0};   // window thread enters write
    std::atomic<std::int64_t> writeEnd{0};     // the request is with the driver
    std::atomic<std::int64_t> dataWake{0};     // the monitor's wait ends with characters
    std::atomic<std::int64_t> readOutStart{0}; // then the window thread asks how many are queued
    std::atomic<std::int64_t> lastDataWake{0}; // the latest wake with characters

    // Since construction: how often the monitor's wait ended with
    // characters, how often the window thread answered a notification, and
    // how often it found nothing queued then.
    std::atomic<int> dataWakes{0};
    std::atomic<int> readOuts{0};
    std::atomic<int> emptyReadOuts{0};

    void clear();
};

std::int64_t stampNow();
BenchClock::duration between(std::int64_t from, std::int64_t to);
BenchClock::duration between(BenchClock::time_point from, std::int64_t to);
BenchClock::duration between(std::int64_t from, BenchClock::time_point to);

// The POSIX ports, with every call the window and its monitor make passed
// through unchanged and the steps of an exchange stamped on the way.
class StampingPortSystem final : public PortSystem {
public:
    explicit StampingPortSystem(ExchangeStamps& stamps) : m_stamps(stamps) {}

    std::unique_ptr<Port> openPort(const std::string& name, OpenFailure& failure) override;
    std::unique_ptr<ManualResetEvent> createEvent(bool signalled) override;
    bool startThread(std::function<void()> body, std::thread& thread) override;

private:
    ExchangeStamps& m_stamps;
};

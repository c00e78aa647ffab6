#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "serial/port_system.h"

// The window's ports: a name that is a network port (rtu+tcp://, tcp://,
// net/stream_address.h) opens a TCP connection, made to look like a serial
// port to the serial link (a line set is remembered, not sent: the line is
// the gateway's; there is no DTR and no RS-485 mode); any other name is
// opened by `serial`. Events and threads are `serial`'s. A connection may
// take long (a name lookup, a host that does not answer): startOpening makes
// it on a thread of its own, so that the window's thread goes on meanwhile.
class StreamPortSystem final : public PortSystem {
public:
    explicit StreamPortSystem(PortSystem& serial, std::chrono::milliseconds connectLimit = std::chrono::seconds(5))
        : m_serial(serial), m_connectLimit(connectLimit)
    {
    }

    std::unique_ptr<Port> openPort(const std::string& name, OpenFailure& failure) override;
    // Network ports only; a serial port's name, and a name with "://" that is
    // no network port, open at once.
    std::unique_ptr<PortOpening> startOpening(const std::string& name, std::function<void()> done) override;
    std::unique_ptr<ManualResetEvent> createEvent(bool signalled) override { return m_serial.createEvent(signalled); }
    bool startThread(std::function<void()> body, std::thread& thread) override
    {
        return m_serial.startThread(std::move(body), thread);
    }

private:
    PortSystem& m_serial;
    std::chrono::milliseconds m_connectLimit;
};

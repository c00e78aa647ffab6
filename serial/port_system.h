#pragma once

#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "serial/open_failure.h"
#include "serial/port.h"

// The device a port's name stands for: a name without a '/' is looked up
// under /dev ("ttyUSB0" is /dev/ttyUSB0).
inline std::string portPath(const std::string& name)
{
    return name.find('/') == std::string::npos ? "/dev/" + name : name;
}

// An opening of a port that runs on a thread of its own, because it may take
// long (a network port resolving its host and connecting). Destroying it
// abandons the attempt: the thread goes on to its end alone, touching nothing
// of its caller's, and `done` is not called once the destructor has begun.
class PortOpening {
public:
    virtual ~PortOpening() = default;

    // Once `done` has been called: the port, or null with `failure` saying
    // why it did not open.
    virtual std::unique_ptr<Port> take(OpenFailure& failure) = 0;
};

// The platform operations the serial link is built on. The POSIX one is the
// program's; tests put one in front of it that fails chosen operations.
class PortSystem {
public:
    virtual ~PortSystem() = default;

    // Exclusive open of a named port, for reading and writing. A name without
    // a '/' is looked up under /dev. Only a terminal device is opened:
    // anything else is refused as not a serial port without being opened for
    // reading or writing. Null if missing, busy, not permitted or not a
    // port; `failure` then says which.
    virtual std::unique_ptr<Port> openPort(const std::string& name, OpenFailure& failure) = 0;

    // The same, exclusive too, but for reading only: a listener on a line
    // that another master drives must never send on it, and a descriptor
    // opened so cannot. A driver that refuses to open for reading only is
    // reported as it refused (no second try for reading and writing). Systems
    // without listeners refuse it as not supported.
    virtual std::unique_ptr<Port> openPortForReading(const std::string& name, OpenFailure& failure)
    {
        failure = openFailureFor(portPath(name), EOPNOTSUPP);
        return nullptr;
    }

    // Starts opening `name` on a thread of its own where that may take long;
    // `done` is called on that thread (or at once, if the thread could not be
    // started) when the port is open or has failed to, and may only queue.
    // Null: `name` opens at once, with openPort.
    virtual std::unique_ptr<PortOpening> startOpening(const std::string& name, std::function<void()> done)
    {
        static_cast<void>(name);
        static_cast<void>(done);
        return nullptr;
    }

    // Null when no event can be made.
    virtual std::unique_ptr<ManualResetEvent> createEvent(bool signalled) = 0;

    // False when the thread could not be started.
    virtual bool startThread(std::function<void()> body, std::thread& thread) = 0;
};

// The system's own ports: termios, poll, ioctl, flock.
PortSystem& posixPortSystem();

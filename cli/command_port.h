#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "modbus/line_rules.h"
#include "net/tcp_stream.h"
#include "serial/port_system.h"

// What a command asks of its port's driver beyond the line.
struct PortModes {
    std::optional<Rs485Mode> rs485; // none: left as it is
    bool lowLatency = false;
};

// The port a command works on, with a wake-up object that ends its waits when
// a stop signal comes: a serial port, opened exclusively as the window opens
// it, or a TCP connection to a gateway.
struct CommandPort {
    std::unique_ptr<Port> port;         // a serial port; null for a network stream
    std::unique_ptr<TcpStream> network; // a network stream; null for a serial port
    std::unique_ptr<InputWaiter> stopWaiter;
    std::string path; // as opened: a bare name is under /dev; a stream's name as written back
    // How the stream carries frames: RTU, or Modbus TCP for tcp://.
    StreamPortName::Framing framing = StreamPortName::Framing::Rtu;
    // Low latency asked for and refused: what to say; the port works on.
    std::string lowLatencyRefusal;

    bool isOpen() const { return port != nullptr || network != nullptr; }
    // The open port, whichever kind.
    ByteStream& stream() { return port ? static_cast<ByteStream&>(*port) : *network; }
};

// How long a connection to a gateway may take to be made.
constexpr std::chrono::milliseconds kStreamConnectLimit{5000};

// Opens `name`, sets its line to `line` (none: left to whoever sets it
// next, as scan does for each line it tries), raises DTR and discards what is
// queued; `stopDescriptor` is watched in every wait. RS-485 mode is set as
// `modes` asks and read back: a driver that refuses it, or reads back other,
// fails the opening, and the port is closed with the mode taken out again.
// A name of a network stream (net/stream_address.h; the caller has checked
// that it parses) is connected to instead: it has no line or driver modes to
// set, and `line` and `modes` are left unused. On failure the port is not
// open and `failure` says why, path (or the stream's name) first.
CommandPort openCommandPort(PortSystem& system, const std::string& name, const std::optional<LineSettings>& line,
                            int stopDescriptor, std::string& failure, const PortModes& modes = {});

// Sets the line's speed and framing and checks what is in effect; false with
// `failure` set when the driver did not take them. A network stream has no
// line of its own to set: true.
bool setLine(CommandPort& port, const LineSettings& line, std::string& failure);

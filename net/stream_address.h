#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

// How the ports that are network streams and the sockets that listen for
// them are written wherever a port is named.

// A name that looks like a network address but is not one of the forms;
// what() says what was given and which forms there are.
class StreamAddressError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A port that is a TCP stream to a gateway.
struct StreamPortName {
    enum class Framing {
        Rtu,      // rtu+tcp://: RTU frames, CRC and all, carried as they are
        ModbusTcp // tcp://: MBAP header, unit id = the device's address, no CRC
    };
    Framing framing = Framing::Rtu;
    std::string host; // without the brackets of an IPv6 address
    std::uint16_t port = 0;

    friend bool operator==(const StreamPortName&, const StreamPortName&) = default;
};

// The standard port of Modbus TCP, taken when tcp:// names none.
constexpr std::uint16_t kModbusTcpPort = 502;

// "rtu+tcp://HOST:PORT" (the port required: a transparent gateway has no
// standard one) or "tcp://HOST[:PORT]"; an IPv6 host in brackets. None for a
// name without "://": that is a serial port. Throws StreamAddressError for
// any other name with "://".
std::optional<StreamPortName> parseStreamPortName(const std::string& name);

// The name as parseStreamPortName reads it back.
std::string streamPortNameText(const StreamPortName& name);

// Where a socket listens: "[ADDR:]PORT", the loopback address unless one is
// given (a bus reached from the network is a choice, not a default); an IPv6
// address in brackets; port 0 lets the system pick one. `what` names the
// option in messages. Throws StreamAddressError.
struct ListenAddress {
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;

    friend bool operator==(const ListenAddress&, const ListenAddress&) = default;
};
ListenAddress parseListenAddress(const std::string& text, const std::string& what);

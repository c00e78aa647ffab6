/*
 * Parses and writes the textual names of network ports and listening addresses. Both parsers share
 * one splitter for host and port and one strict reader for port numbers, then apply their own
 * rules on a missing port and on port 0. Malformed input ends in a StreamAddressError that quotes
 * the text given; only a name without "://" is passed back as none, so that the caller can treat
 * it as a serial port.
 */
#include "net/stream_address.h"

#include <string_view>

namespace {

constexpr std::string_view kRtuScheme = "rtu+tcp://";
constexpr std::string_view kModbusTcpScheme = "tcp://";

// A port number of decimal digits only, 0 to 65535; none otherwise.
std::optional<std::uint16_t> portNumber(std::string_view text)
{
    // At most five digits keeps the value at 99999 or below, so the sum cannot overflow before the
    // range check. Leading zeros count as digits: "00502" is 502, "000502" is refused.
    if (text.empty() || text.size() > 5)
        return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (value > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// The port is a view into the text that was split, so it may be used only while that text lives.
// No port and an empty one differ: "host" leaves it unset, "host:" sets it to an empty text, which
// no port number matches.
struct HostAndPort {
    std::string host;
    std::optional<std::string_view> port; // the text after the last ':' outside brackets
    bool valid = false;
};

// "HOST", "HOST:PORT", "[V6]", "[V6]:PORT": a bare IPv6 address would leave
// its last group to be taken for a port, so one needs its brackets.
HostAndPort splitHostAndPort(std::string_view text)
{
    HostAndPort split;
    std::string_view host = text;
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        // A closing bracket at index 1 means "[]", an empty host.
        if (close == std::string_view::npos || close == 1)
            return split;
        host = text.substr(1, close - 1);
        const std::string_view after = text.substr(close + 1);
        if (!after.empty()) {
            // Only a port may follow the closing bracket, so "[::1]502" is refused.
            if (after.front() != ':')
                return split;
            split.port = after.substr(1);
        }
    } else {
        const std::size_t colon = text.find(':');
        if (colon != std::string_view::npos) {
            if (text.find(':', colon + 1) != std::string_view::npos)
                return split; // an IPv6 address without its brackets
            host = text.substr(0, colon);
            split.port = text.substr(colon + 1);
        }
        // Catches brackets that do not enclose the whole host, such as "a[b]:502".
        if (host.find_first_of("[]") != std::string_view::npos)
            return split;
    }
    if (host.empty() || host.find_first_of("/@ ?#") != std::string_view::npos)
        return split;
    split.host = std::string(host);
    split.valid = true;
    return split;
}

[[noreturn]] void refuseStreamName(const std::string& name)
{
    throw StreamAddressError("'" + name +
                             "' is not a port: a network port is rtu+tcp://HOST:PORT or tcp://HOST[:PORT], an "
                             "IPv6 host in brackets; a serial port is a path or a name under /dev");
}

} // namespace

std::optional<StreamPortName> parseStreamPortName(const std::string& name)
{
    if (name.find("://") == std::string::npos)
        return std::nullopt;
    StreamPortName port;
    std::string_view rest;
    if (name.starts_with(kRtuScheme)) {
        rest = std::string_view(name).substr(kRtuScheme.size());
    } else if (name.starts_with(kModbusTcpScheme)) {
        port.framing = StreamPortName::Framing::ModbusTcp;
        rest = std::string_view(name).substr(kModbusTcpScheme.size());
    } else {
        refuseStreamName(name);
    }
    const HostAndPort split = splitHostAndPort(rest);
    if (!split.valid)
        refuseStreamName(name);
    port.host = split.host;
    if (split.port) {
        const std::optional<std::uint16_t> number = portNumber(*split.port);
        if (!number || *number == 0)
            refuseStreamName(name);
        port.port = *number;
    } else if (port.framing == StreamPortName::Framing::ModbusTcp) {
        port.port = kModbusTcpPort;
    } else {
        refuseStreamName(name);
    }
    return port;
}

std::string streamPortNameText(const StreamPortName& name)
{
    // A colon can only come from an IPv6 host, whose brackets were dropped in parsing; without
    // them the name could not be read back.
    const bool v6 = name.host.find(':') != std::string::npos;
    return std::string(name.framing == StreamPortName::Framing::Rtu ? kRtuScheme : kModbusTcpScheme) +
           (v6 ? "[" + name.host + "]" : name.host) + ":" + std::to_string(name.port);
}

ListenAddress parseListenAddress(const std::string& text, const std::string& what)
{
    // Declared to return an address only so that callers can write "return refuse()"; it always
    // throws.
    const auto refuse = [&]() -> ListenAddress {
        throw StreamAddressError(what + ": '" + text +
                                 "' is not [ADDRESS:]PORT (an IPv6 address in brackets, port 0 to 65535)");
    };
    ListenAddress address;
    // Tried first, because the splitter would take "1502" for a host without a port. A number out
    // of range, such as "70000", falls through and is refused there for that reason.
    if (const std::optional<std::uint16_t> bare = portNumber(text)) {
        address.port = *bare;
        return address;
    }
    const HostAndPort split = splitHostAndPort(text);
    if (!split.valid || !split.port)
        return refuse();
    const std::optional<std::uint16_t> number = portNumber(*split.port);
    if (!number)
        return refuse();
    address.host = split.host;
    address.port = *number;
    return address;
}

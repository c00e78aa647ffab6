/*
 * Checks how port names and listen addresses given as text are sorted into three outcomes.
 * parseStreamPortName gives a network stream, gives nothing for a name that belongs to a serial
 * port, or throws StreamAddressError for a network form it cannot take. parseListenAddress has no
 * serial outcome: it gives an address or throws. Accepted stream names are also written back with
 * streamPortNameText and parsed again, and refusals are judged by their message, because that is
 * what tells the user which input was wrong.
 */
#include "net/stream_address.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using Framing = StreamPortName::Framing;

struct PortNameCase {
    const char* name;
    std::string text;
    std::optional<StreamPortName> port; // none: a serial port
};

class PortNameRead : public testing::TestWithParam<PortNameCase> {};

TEST_P(PortNameRead, GivesTheStreamOrLeavesASerialPort)
{
    const PortNameCase& c = GetParam();
    EXPECT_EQ(parseStreamPortName(c.text), c.port);
    if (c.port) {
        // Compares the parsed ports, not the texts, so a default port may be written out or left
        // off. The host is kept without brackets, as "::1", so the writer has to put them back:
        // without them an IPv6 name is refused.
        EXPECT_EQ(parseStreamPortName(streamPortNameText(*c.port)), c.port);
    }
}

// Only plain tcp has a default port, 502; RTU over TCP must name one, as the refused cases show.
// Colons alone do not make a network name, so the by-path device remains a serial port.
INSTANTIATE_TEST_SUITE_P(
    Names, PortNameRead,
    testing::Values(
        PortNameCase{"rtu_over_tcp", "rtu+tcp://gateway.local:4001",
                     StreamPortName{Framing::Rtu, "gateway.local", 4001}},
        PortNameCase{"modbus_tcp_with_port", "tcp://10.0.0.7:1502",
                     StreamPortName{Framing::ModbusTcp, "10.0.0.7", 1502}},
        PortNameCase{"modbus_tcp_standard_port", "tcp://10.0.0.7", StreamPortName{Framing::ModbusTcp, "10.0.0.7", 502}},
        PortNameCase{"ipv6_in_brackets", "rtu+tcp://[::1]:4001", StreamPortName{Framing::Rtu, "::1", 4001}},
        PortNameCase{"ipv6_standard_port", "tcp://[fe80::1]", StreamPortName{Framing::ModbusTcp, "fe80::1", 502}},
        PortNameCase{"device_path", "/dev/ttyUSB0", std::nullopt},
        PortNameCase{"bare_device_name", "ttyS0", std::nullopt},
        PortNameCase{"path_with_a_colon", "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusedCase {
    const char* name;
    std::string text;
};

class PortNameRefused : public testing::TestWithParam<RefusedCase> {};

TEST_P(PortNameRefused, NamesTheForms)
{
    try {
        parseStreamPortName(GetParam().text);
        // Reached only if nothing was thrown. An exception of another type is not caught here and
        // fails the test through gtest.
        FAIL() << "taken: " << GetParam().text;
    } catch (const StreamAddressError& error) {
        const std::string message = error.what();
        EXPECT_NE(message.find("'" + GetParam().text + "'"), std::string::npos) << message;
        EXPECT_NE(message.find("rtu+tcp://HOST:PORT"), std::string::npos) << message;
        EXPECT_NE(message.find("tcp://HOST[:PORT]"), std::string::npos) << message;
    }
}

// An unknown scheme is an error, not a serial name, and schemes are matched by case. 65536 is the
// first value past a 16-bit port, and 0 is refused because these names are for connecting.
INSTANTIATE_TEST_SUITE_P(Names, PortNameRefused,
                         testing::Values(RefusedCase{"other_scheme", "udp://host:502"},
                                         RefusedCase{"rtu_without_port", "rtu+tcp://host"},
                                         RefusedCase{"no_host", "tcp://:502"}, RefusedCase{"port_zero", "tcp://host:0"},
                                         RefusedCase{"port_too_high", "rtu+tcp://host:65536"},
                                         RefusedCase{"port_not_a_number", "tcp://host:modbus"},
                                         RefusedCase{"ipv6_without_brackets", "tcp://::1:502"},
                                         RefusedCase{"unclosed_bracket", "tcp://[::1:502"},
                                         RefusedCase{"path_after_host", "tcp://host:502/x"},
                                         RefusedCase{"user_information", "tcp://user@host"},
                                         RefusedCase{"upper_case_scheme", "TCP://host"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ListenCase {
    const char* name;
    std::string text;
    std::optional<ListenAddress> address; // none: refused
};

class ListenAddressRead : public testing::TestWithParam<ListenCase> {};

TEST_P(ListenAddressRead, LoopbackUnlessGiven)
{
    const ListenCase& c = GetParam();
    if (c.address) {
        EXPECT_EQ(parseListenAddress(c.text, "--listen"), *c.address);
        // Leaves before the block below, which counts a normal return from the parser as a
        // failure.
        return;
    }
    try {
        parseListenAddress(c.text, "--listen");
        FAIL() << "taken: " << c.text;
    } catch (const StreamAddressError& error) {
        // rfind with position 0 can match only at the very start, so this is a "starts with" test:
        // for "70000" the message must begin with "--listen: '70000'". The option name comes from
        // the second argument of the call.
        EXPECT_EQ(std::string(error.what()).rfind("--listen: '" + c.text + "'", 0), 0u) << error.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Addresses, ListenAddressRead,
                         testing::Values(ListenCase{"port_only", "1502", ListenAddress{"127.0.0.1", 1502}},
                                         ListenCase{"system_picks", "0", ListenAddress{"127.0.0.1", 0}},
                                         ListenCase{"every_address", "0.0.0.0:502", ListenAddress{"0.0.0.0", 502}},
                                         ListenCase{"ipv6", "[::]:1502", ListenAddress{"::", 1502}},
                                         ListenCase{"host_without_port", "localhost", std::nullopt},
                                         ListenCase{"empty", "", std::nullopt},
                                         ListenCase{"port_too_high", "70000", std::nullopt},
                                         ListenCase{"negative_port", "-1", std::nullopt},
                                         ListenCase{"empty_port", "127.0.0.1:", std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

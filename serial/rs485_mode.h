#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

class Port;
struct OpenFailure;

// The driver's RS-485 mode: it raises RTS to switch the transmitter on for
// each send and lowers it after, waiting these delays before the first bit
// and after the last.
struct Rs485Mode {
    std::chrono::milliseconds delayBeforeSend{0};
    std::chrono::milliseconds delayAfterSend{0};

    friend bool operator==(const Rs485Mode&, const Rs485Mode&) = default;
};

// The kernel's own limit on each delay, in milliseconds.
constexpr std::int32_t kLongestRs485Delay = 100;

// The delays as every program takes them: "BEFORE,AFTER" in milliseconds,
// each 0 to kLongestRs485Delay, numbers as an entry reads them
// (entry/number_rule.h). None with `error` saying what is wrong, for the
// caller to put after the option's name.
std::optional<Rs485Mode> parseRs485Delays(const std::string& text, std::string& error);

// "RS-485 mode (RTS on send, off after; delays 2 ms before, 3 ms after send)".
std::string rs485ModeText(const Rs485Mode& mode);

// Puts the port at `path` in `mode` and reads the mode back. False, with
// `failure` saying so, when the driver refuses it (most USB adapters switch
// direction themselves) or reads back another; the mode is then taken out
// again, so that nothing is left half set.
bool setRs485Mode(Port& port, const std::string& path, const Rs485Mode& mode, OpenFailure& failure);

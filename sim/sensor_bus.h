#pragma once

#include "sim/sim_device.h"

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// How a sensor on the line takes part, as the control commands set it.
enum class SensorState {
    Answering,
    Silent, // hears every frame and applies writes, never answers
    Gone,   // off the line: hears nothing
    // Answers as ever, a write with its echo, but keeps its registers: a
    // sensor that takes a value and does not apply it (locked, or out of
    // its own range).
    Keeping,
};

// The sensors that share one line. Every sensor hears every frame, as on a
// real bus, and only the one addressed answers; a broadcast (address 0)
// reaches every sensor and is answered by none.
class SensorBus {
public:
    // One sensor at each address, in the order given. The first starts at
    // the settings' temperatures, each further one 1.00 degree (TO) and 0.10
    // degree (TA) above the one before, so that they can be told apart.
    SensorBus(const std::vector<std::uint8_t>& addresses, const DeviceSettings& settings);

    // The sensors' temperatures brought to `elapsed` after the start, then
    // the frame heard. Returns the answer to send; empty when none is to be.
    std::vector<std::uint8_t> handleFrame(std::span<const std::uint8_t> frame,
                                          std::chrono::steady_clock::duration elapsed);

    // False, changing nothing, with `error` naming the first of `addresses`
    // that no sensor here has.
    bool setState(const std::vector<std::uint8_t>& addresses, SensorState state, std::string& error);

private:
    struct Seat {
        SimDevice device;
        SensorState state;
    };

    Seat* seat(std::uint8_t address);

    std::vector<Seat> m_seats;
};

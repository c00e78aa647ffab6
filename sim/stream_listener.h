#pragma once

#include <cstdint>
#include <string>

#include "net/stream_address.h"
#include "sim/speed_match.h"

// The simulator reached over TCP, as sensors behind an RS-485-to-Ethernet
// gateway are: a transparent one that carries the line's RTU frames as they
// are, or a Modbus TCP one that turns each MBAP request into an RTU frame and
// the answer back. It stands on the line as a master would, on the
// simulator's own pseudo-terminal: the sensors, their pacing and their
// faults are the ones a master on the port meets.
//
// One connection at a time, as a gateway's serial port has one owner: a
// further one is accepted and closed at once. The listener runs on a thread
// of its own until the process ends; when the port vanishes under it, it
// closes its connection and stops listening.
struct SimListen {
    enum class Framing {
        Rtu,      // --listen: RTU frames, CRC and all
        ModbusTcp // --listen-tcp: MBAP header, unit id = the sensor's address
    };
    Framing framing = Framing::Rtu;
    ListenAddress address;
};

// Opens the listening socket and starts serving it onto `portPath`, the
// line's port; false with `failure` set when the socket cannot be had.
// `where` is its address as reported, the port the system picked included.
bool startStreamListener(const SimListen& listen, const std::string& portPath, std::int32_t baud,
                         const Framing& framing, std::string& where, std::string& failure);

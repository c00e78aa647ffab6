#pragma once

#include "sniff/bus_frame.h"

#include <chrono>
#include <optional>
#include <string>

// The lines sniff prints, one a frame, in watch's formats and with its time
// and number styles (record/reading_formats.h). The fields: time (the first
// byte's), direction (request, answer or noise), address, function (as on
// the wire: an exception's has 0x80 set), start and count (of the registers
// or coils a request names, and of an answer paired with its request),
// exception (its code, on an exception), registers (the values an answer to
// a register read carries) or else bytes (the frame as on the wire, its CRC
// included, in hex), and turnaround_ms on an answer: from its request's last
// byte to its own first, absent when no request was waiting for it. Noise
// has its bytes and, in count, how many there were.
struct SniffedFrame {
    std::chrono::system_clock::time_point time;
    BusFrame frame;
    std::optional<std::chrono::microseconds> turnaround;
};

// "time,direction,address,function,start,count,exception,registers,bytes,turnaround_ms"
const std::string& frameCsvHeader();

// One CSV line without its line end. No field holds a comma or a quote:
// lists are separated by spaces.
std::string frameCsvLine(const SniffedFrame& sniffed);

// The same fields under the same names as one JSON object, without line end:
// numbers as numbers, registers as an array, bytes as a string; a start,
// count, address or function nobody knows is null; registers or bytes, the
// one that applies; exception only on an exception; turnaround_ms only on an
// answer (null when it was not paired).
std::string frameJsonLine(const SniffedFrame& sniffed);

// For a person: "2026-12-17T04:05:06.789+01:00  answer  address 1  function
// 0x03  start 0  count 5  registers 0 0 95 2534 65436  0.412 ms".
std::string frameTextLine(const SniffedFrame& sniffed);

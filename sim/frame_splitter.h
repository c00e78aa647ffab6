#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "sim/speed_match.h"

using SimClock = std::chrono::steady_clock;

struct ReceivedFrame {
    std::vector<std::uint8_t> bytes;
    SimClock::time_point firstByteAt;
};

// Cuts the bytes coming in from the line into request frames, as a device on
// a real line does. A frame ends:
// - at once when it reaches the length its function fixes (8 bytes for the
//   read and the write request), without waiting for the line to fall silent
//   and however long the line was silent between its pieces: a USB adapter
//   may pass a request on in two parts further apart than 3.5 characters;
// - when the line stays silent for 3.5 characters, if its length is not known
//   by then (a function not handled here, or nothing but an address byte).
//   Bytes of at least a minimal frame are then passed on as one frame (its
//   CRC decides); fewer are dropped.
// A request that a silence interrupted must prove with its CRC that its
// pieces belong together. If it does not, the bytes before the first silence
// were left over from something else (a request given up, junk) and are
// dropped; the bytes after it are framed anew. Bytes beyond the longest frame
// are dropped up to the next silence. So junk or a partial frame costs at most
// one silence, never the frames after it.
class FrameSplitter {
public:
    FrameSplitter(std::int32_t baud, const Framing& framing);

    // Bytes that were read from the line together at `at`. Returns the frames
    // they complete, in order.
    std::vector<ReceivedFrame> receive(const std::uint8_t* data, std::size_t count, SimClock::time_point at);

    // The line has stayed silent until `now`. Returns the frame that the
    // silence ends, if any.
    std::vector<ReceivedFrame> silence(SimClock::time_point now);

    // When the silence after the last byte will end the frame in progress;
    // none when no frame is in progress or when only its length ends it.
    std::optional<SimClock::time_point> silenceEndsAt() const;

    // 3.5 characters (of 11 bits at 8N2: start, 8 data, 2 stop bits). Above
    // 19200 bit/s the gap is 1.75 ms, as usual on Modbus lines, since a few
    // hundred microseconds are within a computer's scheduling jitter.
    static SimClock::duration frameGap(std::int32_t baud, const Framing& framing);

    // Time on the wire of one character.
    static SimClock::duration characterTime(std::int32_t baud, const Framing& framing);

private:
    // Where a part of the frame in progress begins that came after a silence
    // (or first), and when it came.
    struct Piece {
        std::size_t offset;
        SimClock::time_point at;
    };

    void take(std::uint8_t byte, SimClock::time_point at, std::vector<ReceivedFrame>& frames);
    void afterSilence(SimClock::time_point at, std::vector<ReceivedFrame>& frames);
    void complete(std::vector<ReceivedFrame>& frames);
    void endAtSilence(std::vector<ReceivedFrame>& frames);
    void clear();

    SimClock::duration m_gap;
    std::vector<std::uint8_t> m_bytes;
    std::vector<Piece> m_pieces;
    SimClock::time_point m_lastByteAt;
    std::size_t m_expectedLength = 0; // 0 while not known
    bool m_overrun = false;
};

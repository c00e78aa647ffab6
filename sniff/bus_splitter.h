#pragma once

#include "modbus/line_rules.h"
#include "sniff/bus_frame.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

struct SplitterSettings {
    // Its speed and framing set the 3.5-character gap, which is only a hint.
    LineSettings line;
    // How long the delivery may hold back the rest of a frame: a USB
    // adapter's latency timer (16 ms by default) passes a frame on in pieces
    // that far apart. A line silent for the frame gap plus this has ended
    // whatever it was carrying.
    std::chrono::microseconds deliverySlack = std::chrono::milliseconds(50);
    // An answer comes within this of its request's last byte, or it is not
    // that request's answer.
    std::chrono::microseconds answerDeadline = std::chrono::seconds(1);
};

// Cuts the bytes of a bus that another master drives into frames, as Modbus
// RTU defines them, not by silence: at each position a request and an answer
// are tried by their function's length rules (bus_frame.h) and their CRC.
//
// - A frame whose CRC holds is taken once its end is plain: a silence of the
//   frame gap or a good frame after it, or no frame that could still hold
//   starting inside it. A candidate still short of its length is waited
//   for, until the line has been silent for the frame gap plus the
//   delivery's slack.
// - When a request and an answer both hold at a position (a write's answer
//   is its request's echo), the pairing decides: an answer comes from the
//   address and with the function of the request before it, within the
//   answer deadline.
// - When another frame that holds starts inside the one taken (a false start
//   whose CRC holds by chance), the hints decide: a silence of the frame gap
//   or a good frame right after its last byte, a silence before its first,
//   and the pairing; the earlier one on a tie. The loser's bytes are noise.
// - Bytes that make no frame are noise, passed on as one frame of their own
//   with their count, never dropped: the splitter resynchronises at the
//   next byte that starts a good frame.
class BusSplitter {
public:
    explicit BusSplitter(const SplitterSettings& settings);

    // Bytes that arrived together at `at` (a chunk of any size). Returns the
    // frames and noise they complete, in order.
    std::vector<BusFrame> feed(std::span<const std::uint8_t> bytes, BusTime at);

    // The line has stayed silent until `now`. After the frame gap a frame
    // that holds is taken; after the gap and the delivery's slack what is
    // held is settled (a frame short of its length becomes noise).
    std::vector<BusFrame> idle(BusTime now);

    // When idle() may decide what feed() could not; none when nothing is held.
    std::optional<BusTime> decideAt() const;

    // The end of the input: everything held is settled.
    std::vector<BusFrame> finish();

private:
    struct Reading {
        FrameDirection direction;
        std::size_t length;
    };
    // What can start at a position: the readings whose CRC holds, and
    // whether a reading still lacks bytes.
    struct Outlook {
        std::vector<Reading> holding;
        bool incomplete = false;
        std::optional<Reading> incompleteAwaited; // the answer awaited, not all there yet
    };
    enum class Hint { Yes, No, Unknown };

    void split(bool settled, std::vector<BusFrame>& frames);
    Outlook outlookAt(std::size_t position) const;
    bool fitsAwaited(std::size_t position, const Reading& reading) const;
    bool silenceBefore(std::size_t position) const;
    Hint boundaryAfter(std::size_t position, const Reading& reading, bool settled) const;
    // How well the hints back `reading` at `position`; none while a hint is unknown.
    std::optional<int> support(std::size_t position, const Reading& reading, bool settled) const;
    std::optional<Reading> choose(std::size_t position, const std::vector<Reading>& holding, bool settled) const;
    void takeNoise(std::size_t count, std::vector<BusFrame>& frames);
    void takeFrame(const Reading& reading, std::vector<BusFrame>& frames);
    void flushNoise(std::vector<BusFrame>& frames);
    void drop(std::size_t count);
    std::optional<BusTime> lastArrival() const;

    SplitterSettings m_settings;
    std::chrono::microseconds m_gap;
    std::chrono::microseconds m_settleSilence;
    std::vector<std::uint8_t> m_bytes;  // held, not yet a frame or noise
    std::vector<BusTime> m_times;       // when each held byte arrived
    std::optional<BusTime> m_takenAt;   // when the last byte before the held ones arrived
    BusTime m_now{};                    // the latest time fed or idle
    BusFrame m_noise;                   // the noise run so far
    std::optional<BusFrame> m_awaiting; // the last request, until answered
};

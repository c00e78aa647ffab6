#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/frame_splitter.h"

// The ways the simulated device can misbehave, each off by default.
struct FaultModes {
    std::chrono::milliseconds delay{0}; // before the answer
    std::size_t splitBytes = 0;         // bursts of this many bytes; 0: whole answers
    std::chrono::milliseconds splitGap{0};
    std::uint32_t badCrcEvery = 0; // every Nth answer has a wrong CRC; 0: none
    bool silent = false;
    bool stray = false;        // kStrayByte goes out before each answer
    bool otherAddress = false; // answers carry the device address + 1
    // Answer bytes go out one character time apart, and a request is taken
    // to occupy the line for its own length from its first byte; the answer
    // begins 3.5 characters (the frame gap) after the request's end.
    bool pace = false;
};

// An idle line that catches a short glitch reads it as a character of all ones.
constexpr std::uint8_t kStrayByte = 0xFF;

struct Burst {
    SimClock::time_point at;
    std::vector<std::uint8_t> bytes;
    // The master's own bytes coming back, as a 2-wire adapter hears them: the
    // tap saw them once already.
    bool echoed = false;
};

// Turns the device's answers into the bursts of bytes that go out on the
// line, and when, applying the fault modes. Answers queue behind each other:
// one starts no earlier than the last byte of the one before.
class AnswerShaper {
public:
    AnswerShaper(const FaultModes& faults, std::int32_t baud, const Framing& framing);

    // `answer` to `request`, ready at `now`. Empty when silent.
    std::vector<Burst> shape(std::vector<std::uint8_t> answer, const ReceivedFrame& request,
                             SimClock::time_point now);

private:
    FaultModes m_faults;
    SimClock::duration m_characterTime;
    SimClock::duration m_turnaround;
    std::uint32_t m_answerCount = 0;
    SimClock::time_point m_lineFreeAt{};
};

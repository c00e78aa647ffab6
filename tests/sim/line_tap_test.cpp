// What the simulator's tap carries when: the line's bytes one after the other
// at the line's pace, and with a chunk period, merged as a latency timer
// merges them.

#include "sim/line_tap.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// One character of 11 bits at 9600 bit/s.
constexpr std::chrono::nanoseconds kCharacter9600{1'145'833};
const SimClock::time_point kStart{};

using Bytes = std::vector<std::uint8_t>;

TEST(TapSchedule, CarriesEachByteOnceItsCharacterIsThrough)
{
    TapSchedule tap(9600, Framing{}, 0ms, kStart);
    const Bytes request{0x01, 0x03, 0x00, 0x00};
    tap.carry(request.data(), request.size(), kStart);
    EXPECT_EQ(tap.nextAt(), kStart + kCharacter9600);
    EXPECT_TRUE(tap.takeDue(kStart + kCharacter9600 - 1ns).empty());
    EXPECT_EQ(tap.takeDue(kStart + 2 * kCharacter9600), (Bytes{0x01, 0x03}));
    EXPECT_EQ(tap.takeDue(kStart + 4 * kCharacter9600), (Bytes{0x00, 0x00}));
    EXPECT_FALSE(tap.nextAt().has_value());
}

// A pty passes a request on at once, and an answer may be due before the
// request would be through on a line: it follows it.
TEST(TapSchedule, WhatIsSentWhileTheLineIsBusyFollows)
{
    TapSchedule tap(9600, Framing{}, 0ms, kStart);
    const Bytes request{0x01, 0x06};
    const Bytes answer{0x01, 0x06};
    tap.carry(request.data(), request.size(), kStart);
    tap.carry(answer.data(), answer.size(), kStart + kCharacter9600);
    EXPECT_EQ(tap.takeDue(kStart + 3 * kCharacter9600 - 1ns), (Bytes{0x01, 0x06}));
    EXPECT_EQ(tap.nextAt(), kStart + 3 * kCharacter9600);
    // After a silence, the line is free again: no catching up.
    const Bytes later{0x02};
    tap.carry(later.data(), later.size(), kStart + 1s);
    EXPECT_EQ(tap.takeDue(kStart + 4 * kCharacter9600), (Bytes{0x01, 0x06}));
    EXPECT_EQ(tap.nextAt(), kStart + 1s + kCharacter9600);
}

TEST(TapSchedule, ChunksMergeWhatCameSinceTheLastTick)
{
    TapSchedule tap(9600, Framing{}, 16ms, kStart);
    Bytes frames(20, 0x55); // 22.9 ms on the line
    tap.carry(frames.data(), frames.size(), kStart + 1ms);
    EXPECT_EQ(tap.nextAt(), kStart + 16ms);
    EXPECT_TRUE(tap.takeDue(kStart + 16ms - 1ns).empty());
    // Bytes through by 16 ms: those ending at 1 ms + n characters <= 16 ms.
    EXPECT_EQ(tap.takeDue(kStart + 16ms).size(), 13u);
    EXPECT_EQ(tap.nextAt(), kStart + 32ms);
    EXPECT_EQ(tap.takeDue(kStart + 32ms).size(), 7u);
}

} // namespace

#pragma once

#include "serial/serial_link.h"
#include "tests/support/faulty_port_system.h"
#include "tests/support/pty_pair.h"
#include "tests/support/recording_link_events.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

using namespace std::chrono_literals;

// A link on one end of a pseudo-terminal pair, with the test thread as its
// window thread. The link is declared last, so it is gone (and its monitor
// joined) before the port system and the pair.
class SerialLinkTest : public testing::Test {
protected:
    void openAt(std::int32_t baud) { link.open(pty.portPath(), {baud}); }

    void expectClosed()
    {
        EXPECT_FALSE(link.portOpen());
        EXPECT_FALSE(link.state().port);
        EXPECT_FALSE(link.state().notifyAck);
        EXPECT_TRUE(events.openButtonEnabled());
        EXPECT_EQ(system.livePorts(), 0);
    }

    void expectOpen()
    {
        EXPECT_TRUE(link.portOpen());
        EXPECT_TRUE(link.state().port);
        ASSERT_TRUE(link.state().notifyAck);
        EXPECT_FALSE(events.openButtonEnabled());
    }

    // Broken: a failure shut the link down; only the close brings it back.
    void expectBroken()
    {
        EXPECT_TRUE(link.portOpen());
        EXPECT_FALSE(link.state().port);
        EXPECT_FALSE(link.state().notifyAck);
        EXPECT_FALSE(link.state().monitorRunning.load());
        EXPECT_FALSE(events.openButtonEnabled());
        EXPECT_EQ(system.livePorts(), 0);
    }

    // The far side sends `bytes`, and they come through the notification and
    // the read-out after what was received before.
    void expectRoundTrip(PtyPair& pair, const std::vector<std::uint8_t>& bytes)
    {
        const std::size_t before = events.received().size();
        ASSERT_TRUE(pair.writeFar(bytes));
        ASSERT_TRUE(events.receiveAtLeast(link, before + bytes.size()));
        const auto received = events.received();
        EXPECT_EQ(std::vector<std::uint8_t>(received.begin() + static_cast<long>(before), received.end()), bytes);
    }

    // Answers whatever notifications come for a short while, so that none is
    // left outstanding.
    void settle() { events.pumpUntil(link, [] { return false; }, 50ms); }

    PtyPair pty;
    FaultyPortSystem system;
    RecordingLinkEvents events;
    SerialLink link{system, events};
};

// `count` bytes counting up from `first`, wrapping at 256.
inline std::vector<std::uint8_t> countingBytes(std::size_t count, std::uint8_t first = 0)
{
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<std::uint8_t>(first + i);
    return bytes;
}

// `count` bytes of a sequence that does not repeat within a few megabytes, so
// that a lost, doubled or reordered stretch shows.
inline std::vector<std::uint8_t> patternBytes(std::size_t count, std::uint32_t seed = 1)
{
    std::vector<std::uint8_t> bytes(count);
    std::uint32_t state = seed;
    for (auto& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    return bytes;
}

// Network ports opened off the caller's thread (StreamPortSystem::startOpening),
// against listeners on 127.0.0.1.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "net/stream_port_system.h"
#include "net/tcp_socket.h"
#include "serial/port_system.h"
#include "tests/support/thread_count.h"

namespace {

using namespace std::chrono_literals;

// Polls until `done` holds; false if `deadline` passed first.
template <typename Predicate> bool waitUntil(Predicate done, std::chrono::milliseconds deadline = 5000ms)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        pollfd none{-1, 0, 0};
        ::poll(&none, 1, 2);
    }
    return true;
}

// Two openings at once, each to a listener of its own: each calls back once
// and gives its own connection.
TEST(StreamOpening, TwoAtOnceEachEndWithTheirOwnConnection)
{
    StreamPortSystem streams(posixPortSystem());
    struct Attempt {
        int listening = -1;
        std::atomic<int> calls{0};
        std::unique_ptr<PortOpening> opening;
    };
    std::array<Attempt, 2> attempts;
    for (Attempt& attempt : attempts) {
        std::string failure;
        attempt.listening = openListeningSocket(ListenAddress{"127.0.0.1", 0}, failure);
        ASSERT_GE(attempt.listening, 0) << failure;
        attempt.opening = streams.startOpening("rtu+tcp://127.0.0.1:" + std::to_string(listeningPort(attempt.listening)),
                                               [&attempt] { ++attempt.calls; });
        ASSERT_TRUE(attempt.opening);
    }
    for (std::size_t i = 0; i < attempts.size(); ++i) {
        Attempt& attempt = attempts[i];
        ASSERT_TRUE(waitUntil([&] { return attempt.calls.load() > 0; })) << "attempt " << i;
        OpenFailure failure;
        const std::unique_ptr<Port> port = attempt.opening->take(failure);
        ASSERT_TRUE(port) << failure.detail;
        const int peer = acceptConnection(attempt.listening);
        ASSERT_GE(peer, 0);
        const std::uint8_t marker = static_cast<std::uint8_t>(0xA0 + i);
        ASSERT_TRUE(port->write(&marker, 1, 1000ms));
        pollfd in{peer, POLLIN, 0};
        ASSERT_EQ(::poll(&in, 1, 5000), 1);
        std::uint8_t got = 0;
        EXPECT_EQ(::recv(peer, &got, 1, 0), 1);
        EXPECT_EQ(got, marker) << "attempt " << i;
        ::close(peer);
        ::close(attempt.listening);
    }
    for (const Attempt& attempt : attempts)
        EXPECT_EQ(attempt.calls.load(), 1);
}

// A name that is no network port opens at once, with openPort; one that does
// not connect ends with the failure an open at once gives.
TEST(StreamOpening, SerialNamesOpenAtOnceAndARefusalIsTheOpensFailure)
{
    StreamPortSystem streams(posixPortSystem());
    for (const char* name : {"ttyUSB0", "/dev/ttyS0", "udp://127.0.0.1:502"})
        EXPECT_FALSE(streams.startOpening(name, [] {})) << name;

    std::string failure;
    const int listening = openListeningSocket(ListenAddress{"127.0.0.1", 0}, failure);
    ASSERT_GE(listening, 0) << failure;
    const std::string name = "rtu+tcp://127.0.0.1:" + std::to_string(listeningPort(listening));
    ::close(listening);
    std::atomic<bool> ended{false};
    const std::unique_ptr<PortOpening> opening = streams.startOpening(name, [&] { ended = true; });
    ASSERT_TRUE(opening);
    ASSERT_TRUE(waitUntil([&] { return ended.load(); }));
    OpenFailure later;
    EXPECT_FALSE(opening->take(later));
    OpenFailure atOnce;
    EXPECT_FALSE(streams.openPort(name, atOnce));
    EXPECT_EQ(later.cause, OpenFailure::Cause::NotConnected);
    EXPECT_EQ(later.path, atOnce.path);
    EXPECT_EQ(later.detail, atOnce.detail);
}

// Abandoned as it connects, or just after: its callback has run before the
// abandoning returned or never runs, and its thread ends on its own.
TEST(StreamOpening, AbandonedOpeningNeverCallsBackAfterwards)
{
    StreamPortSystem streams(posixPortSystem());
    std::string failure;
    const int listening = openListeningSocket(ListenAddress{"127.0.0.1", 0}, failure);
    ASSERT_GE(listening, 0) << failure;
    const std::string name = "rtu+tcp://127.0.0.1:" + std::to_string(listeningPort(listening));
    const std::size_t threadsBefore = settledThreadCount();
    // Each attempt races its own end; a few make both orders likely.
    std::atomic<bool> abandoned{false};
    std::atomic<int> lateCalls{0};
    for (int attempt = 0; attempt < 20; ++attempt) {
        abandoned = false;
        std::unique_ptr<PortOpening> opening = streams.startOpening(name, [&] {
            if (abandoned.load())
                ++lateCalls;
        });
        ASSERT_TRUE(opening);
        opening.reset();
        abandoned = true;
        // The connections that were made are let go with their attempts.
        while (true) {
            const int connection = acceptConnection(listening);
            if (connection < 0)
                break;
            ::close(connection);
        }
    }
    EXPECT_TRUE(waitForThreadCount(threadsBefore));
    EXPECT_EQ(lateCalls.load(), 0);
    ::close(listening);
}

} // namespace

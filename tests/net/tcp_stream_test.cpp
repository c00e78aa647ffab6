// A TCP connection as a port, against a peer on 127.0.0.1 that closes it: to
// the link and the command line's master, a port lost as a hung-up line is.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <memory>
#include <string>

#include "net/tcp_socket.h"
#include "net/tcp_stream.h"

namespace {

using namespace std::chrono_literals;

constexpr std::array<std::uint8_t, 8> kReadRequest = {0x01, 0x03, 0x00, 0x00, 0x00, 0x05, 0x85, 0xC9};

TEST(TcpStreamPeer, ClosedConnectionGivesWhatCameBeforeThenFailsWaitsAndWrites)
{
    std::string failure;
    const int listening = openListeningSocket(ListenAddress{"127.0.0.1", 0}, failure);
    ASSERT_GE(listening, 0) << failure;
    const StreamPortName name{StreamPortName::Framing::Rtu, "127.0.0.1", listeningPort(listening)};
    const std::unique_ptr<TcpStream> stream = TcpStream::connect(name, -1, 5s, failure);
    ASSERT_TRUE(stream) << failure;
    pollfd waiting{listening, POLLIN, 0};
    ASSERT_EQ(::poll(&waiting, 1, 5000), 1);
    const int peer = acceptConnection(listening);
    ASSERT_GE(peer, 0);
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    const std::unique_ptr<InputWaiter> waiter = stream->createWaiterOn(wake);
    ASSERT_TRUE(waiter);

    // Open and quiet: nothing to read, and a request goes out.
    EXPECT_EQ(stream->waitForInput(*waiter, 0us), InputWait::TimedOut);
    EXPECT_TRUE(stream->write(kReadRequest.data(), kReadRequest.size(), 1000ms));

    const std::array<std::uint8_t, 3> before = {0x01, 0x03, 0x0A};
    ASSERT_EQ(::send(peer, before.data(), before.size(), MSG_NOSIGNAL), 3);
    ::close(peer);
    EXPECT_EQ(stream->waitForInput(*waiter, 5s), InputWait::Queued);
    std::array<std::uint8_t, 16> got{};
    std::uint32_t count = 0;
    ASSERT_TRUE(stream->read(got.data(), got.size(), count));
    EXPECT_EQ(count, 3u);

    // Nothing left: the end is no input to be read again and again, and the
    // next request fails at once rather than going into a connection that
    // can only answer it with a reset.
    EXPECT_EQ(stream->waitForInput(*waiter, 5s), InputWait::Failed);
    EXPECT_FALSE(stream->write(kReadRequest.data(), kReadRequest.size(), 1000ms));
    EXPECT_FALSE(stream->read(got.data(), got.size(), count));

    ::close(wake);
    ::close(listening);
}

} // namespace

#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "net/stream_address.h"
#include "serial/byte_stream.h"

// A port that is a TCP connection to a gateway (or ser2net): the second kind
// of ByteStream beside the serial port. It has no line of its own, so it
// keeps no silence and sets no speed; the line behind the gateway is the
// gateway's. The peer closing the connection, or the connection failing, is
// a failed read, wait or write, as a hung-up serial line is: the port is
// lost.
class TcpStream final : public ByteStream {
public:
    ~TcpStream() override;

    TcpStream(const TcpStream&) = delete;
    TcpStream& operator=(const TcpStream&) = delete;

    // Resolves `name`'s host and connects to the first of its addresses that
    // takes the connection, waiting at most `limit` for each, and giving up
    // when `stopDescriptor` (if not -1) becomes readable. Null with `failure`
    // saying why, the name first: a host that does not resolve, a connection
    // refused, no answer in time.
    static std::unique_ptr<TcpStream> connect(const StreamPortName& name, int stopDescriptor,
                                              std::chrono::milliseconds limit, std::string& failure);

    // A wake-up object over `descriptor`, which the caller holds, reads and
    // closes: a wait on it ends Woken while the descriptor is readable (as
    // Port::createWaiterOn). Null for a negative descriptor.
    std::unique_ptr<InputWaiter> createWaiterOn(int descriptor);

    std::optional<LineSettings> lineTiming() const override { return std::nullopt; }
    InputWait waitForInput(InputWaiter& waiter) override;
    InputWait waitForInput(InputWaiter& waiter, std::chrono::microseconds limit) override;
    // False once the peer has closed the connection, though bytes it sent
    // before may be queued still: nothing more will come.
    bool queuedBytes(std::uint32_t& count) override;
    // False once the peer has closed the connection and nothing is queued.
    bool read(std::uint8_t* buffer, std::uint32_t max, std::uint32_t& got) override;
    // A connection cannot take back what it has taken: a write the peer does
    // not take within `limit` fails, and the stream is lost.
    bool write(const std::uint8_t* data, std::uint32_t count, std::chrono::milliseconds limit) override;
    // Reads and drops what is queued for reading; sent bytes cannot be
    // called back.
    void discard(Queues queues) override;

private:
    explicit TcpStream(int fd) : m_fd(fd) {}

    InputWait wait(InputWaiter& waiter, const std::optional<std::chrono::microseconds>& limit);

    const int m_fd;
};

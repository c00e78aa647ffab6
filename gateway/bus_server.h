#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "net/stream_address.h"

// One owner of a bus, many users: Modbus TCP clients and RTU-over-TCP
// clients reach the bus through it, one request at a time.
//
// Requests from every client are queued in the order they came and handed
// one at a time to the bus exchange, the caller's (the command line's
// master), which puts an RTU request on the line with its silence rule and
// returns the outcome. Each answer goes back to the client that asked: over
// Modbus TCP with the request's transaction id and unit id, over RTU the
// frame as the line gave it. No answer in time is exception 0x0B (gateway
// target device failed to respond); an address outside 1-247, or outside the
// given list, is 0x0A (gateway path unavailable) without touching the bus,
// and so is a request the port failed under.
//
// A client that sends what is not a request (a bad MBAP header, an RTU frame
// whose CRC does not hold or whose function has no known length), a request
// longer than any Modbus frame, or nothing for the idle limit is closed on
// its own; the others do not notice. Past the most clients a further one is
// accepted and closed at once, so that it learns so instead of waiting in
// the backlog.
//
// Single-threaded: everything, the bus exchange included, runs inside
// serveFor(), which a read loop calls between its own reads (watch --serve)
// or in a loop of its own (serve). A request that arrives while the loop is
// busy waits in its socket; none is lost.
class BusServer {
public:
    struct Settings {
        std::optional<ListenAddress> modbusTcp;  // none: no Modbus TCP clients
        std::optional<ListenAddress> rtuOverTcp; // none: no RTU-over-TCP clients
        std::vector<std::uint8_t> addresses;     // the bus's devices; empty: any of 1-247
        std::chrono::milliseconds clientIdle = std::chrono::seconds(60);
        std::size_t maxClients = 16;
    };

    struct BusOutcome {
        enum class Kind {
            Answer,     // `answer`: the RTU answer, CRC included, as judged good or an exception
            NoAnswer,   // nothing whole came in time
            PortFailed, // the port is lost: the request may not have gone out
        };
        Kind kind = Kind::NoAnswer;
        std::vector<std::uint8_t> answer;
    };
    // Puts an RTU request (CRC included) on the bus and waits for its answer.
    using BusExchange = std::function<BusOutcome(std::span<const std::uint8_t> request)>;

    // Standard exception codes of a gateway.
    static constexpr std::uint8_t kPathUnavailable = 0x0A;
    static constexpr std::uint8_t kTargetNoResponse = 0x0B;

    explicit BusServer(Settings settings);
    ~BusServer();

    BusServer(const BusServer&) = delete;
    BusServer& operator=(const BusServer&) = delete;

    // Opens the listening sockets; false with `failure` saying which address
    // and why (a port in use), none left open. Before the bus's port opens,
    // so that a server that cannot serve never holds it.
    bool listen(std::string& failure);

    // The ports listened on (the system's pick for port 0); 0 where none.
    std::uint16_t modbusTcpPort() const { return m_modbusTcpPort; }
    std::uint16_t rtuOverTcpPort() const { return m_rtuOverTcpPort; }

    // Accepts, reads and closes clients and serves their queued requests on
    // `bus`, until `duration` has passed, or `stopDescriptor` (if not -1)
    // becomes readable. A bus exchange under way is finished first, so the
    // return may come that much later.
    void serveFor(std::chrono::milliseconds duration, const BusExchange& bus, int stopDescriptor = -1);

    std::size_t clientCount() const { return m_clients.size(); }
    // Clients closed for garbage, a request too long, or idleness, and those
    // turned away past the most clients.
    std::uint64_t clientsClosed() const { return m_clientsClosed; }
    std::uint64_t clientsRefused() const { return m_clientsRefused; }

private:
    using Clock = std::chrono::steady_clock;
    enum class Framing { ModbusTcp, Rtu };

    struct Client {
        int fd = -1;
        Framing framing = Framing::ModbusTcp;
        std::vector<std::uint8_t> inbox;
        Clock::time_point lastHeard;
    };

    struct QueuedRequest {
        std::uint64_t client;
        std::uint16_t transaction; // Modbus TCP only
        std::vector<std::uint8_t> rtu;
    };

    void accept(int listeningFd, Framing framing, Clock::time_point now);
    enum class ReadResult { Kept, Gone, Misbehaved };
    ReadResult readClient(std::uint64_t id, Client& client, Clock::time_point now);
    bool takeRequests(std::uint64_t id, Client& client);
    void serveRequest(const QueuedRequest& request, const BusExchange& bus);
    void send(std::uint64_t id, const QueuedRequest& request, std::span<const std::uint8_t> rtuAnswer);
    void closeClient(std::uint64_t id);
    bool addressServed(std::uint8_t address) const;

    Settings m_settings;
    int m_modbusTcpFd = -1;
    int m_rtuOverTcpFd = -1;
    std::uint16_t m_modbusTcpPort = 0;
    std::uint16_t m_rtuOverTcpPort = 0;
    std::uint64_t m_nextClient = 1; // ids are never reused, so a closed client's requests go nowhere
    std::map<std::uint64_t, Client> m_clients;
    std::deque<QueuedRequest> m_queue;
    // Read from other threads (a status report, a test); counted before the
    // client is closed, so that whoever sees the close sees the count.
    std::atomic<std::uint64_t> m_clientsClosed{0};
    std::atomic<std::uint64_t> m_clientsRefused{0};
};

#include "gateway/bus_server.h"

#include "exchange/answer_frame.h"
#include "exchange/request.h"
#include "modbus/crc16.h"
#include "modbus/mbap_frame.h"
#include "net/tcp_socket.h"
#include "sniff/bus_frame.h"

#include <algorithm>
#include <array>
#include <cerrno>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr std::size_t kReadChunk = 4096;
constexpr std::uint8_t kHighestUnitAddress = 247;
// What a client may have sent beyond its whole requests: more than any
// frame's start is not a request.
constexpr std::size_t kLongestRtuRequest = static_cast<std::size_t>(kLongestAnswerLength);

// An answer goes out whole or the client is closed: one that does not read
// its answers for this long is gone as far as the bus is concerned.
constexpr int kSendWaitMs = 1000;

bool sendAll(int fd, std::span<const std::uint8_t> bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t sent = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && errno == EAGAIN) {
            pollfd out{fd, POLLOUT, 0};
            if (::poll(&out, 1, kSendWaitMs) <= 0)
                return false;
            continue;
        }
        if (sent <= 0)
            return false;
        done += static_cast<std::size_t>(sent);
    }
    return true;
}

} // namespace

BusServer::BusServer(Settings settings) : m_settings(std::move(settings)) {}

BusServer::~BusServer()
{
    while (!m_clients.empty())
        closeClient(m_clients.begin()->first);
    for (const int fd : {m_modbusTcpFd, m_rtuOverTcpFd}) {
        if (fd >= 0)
            ::close(fd);
    }
}

bool BusServer::listen(std::string& failure)
{
    const auto open = [&](const std::optional<ListenAddress>& address, int& fd, std::uint16_t& port) {
        if (!address)
            return true;
        fd = openListeningSocket(*address, failure);
        if (fd < 0)
            return false;
        port = listeningPort(fd);
        return true;
    };
    if (open(m_settings.modbusTcp, m_modbusTcpFd, m_modbusTcpPort) &&
        open(m_settings.rtuOverTcp, m_rtuOverTcpFd, m_rtuOverTcpPort))
        return true;
    for (int* fd : {&m_modbusTcpFd, &m_rtuOverTcpFd}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
    return false;
}

void BusServer::serveFor(std::chrono::milliseconds duration, const BusExchange& bus, int stopDescriptor)
{
    const Clock::time_point end = Clock::now() + duration;
    for (;;) {
        // One request at a time, in the order they came; the sockets are
        // looked at again between two, so that a request that came meanwhile
        // queues behind the ones already waiting.
        if (!m_queue.empty()) {
            const QueuedRequest request = std::move(m_queue.front());
            m_queue.pop_front();
            serveRequest(request, bus);
        }
        Clock::time_point now = Clock::now();
        // Past the end the caller has the bus again; what is queued waits
        // for the next call.
        if (now >= end)
            return;

        Clock::time_point wakeAt = end;
        for (const auto& [id, client] : m_clients)
            wakeAt = std::min(wakeAt, client.lastHeard + m_settings.clientIdle);
        const int timeout = m_queue.empty()
                                ? static_cast<int>(std::max<std::int64_t>(
                                      0, std::chrono::ceil<std::chrono::milliseconds>(wakeAt - now).count()))
                                : 0;

        std::vector<pollfd> fds{{stopDescriptor, POLLIN, 0}, {m_modbusTcpFd, POLLIN, 0}, {m_rtuOverTcpFd, POLLIN, 0}};
        std::vector<std::uint64_t> polled;
        for (const auto& [id, client] : m_clients) {
            fds.push_back({client.fd, POLLIN, 0});
            polled.push_back(id);
        }
        if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR)
            return;
        now = Clock::now();
        if (fds[0].revents != 0)
            return;
        if (fds[1].revents != 0)
            accept(m_modbusTcpFd, Framing::ModbusTcp, now);
        if (fds[2].revents != 0)
            accept(m_rtuOverTcpFd, Framing::Rtu, now);
        for (std::size_t i = 0; i < polled.size(); ++i) {
            const auto found = m_clients.find(polled[i]);
            if (found == m_clients.end())
                continue;
            const ReadResult read =
                fds[3 + i].revents != 0 ? readClient(found->first, found->second, now) : ReadResult::Kept;
            const bool idle = read == ReadResult::Kept && now >= found->second.lastHeard + m_settings.clientIdle;
            if (read == ReadResult::Misbehaved || idle)
                ++m_clientsClosed;
            if (read != ReadResult::Kept || idle)
                closeClient(found->first);
        }
    }
}

void BusServer::accept(int listeningFd, Framing framing, Clock::time_point now)
{
    for (;;) {
        const int fd = acceptConnection(listeningFd);
        if (fd < 0)
            return;
        if (m_clients.size() >= m_settings.maxClients) {
            ++m_clientsRefused;
            ::close(fd);
            continue;
        }
        m_clients.emplace(m_nextClient++, Client{fd, framing, {}, now});
    }
}

BusServer::ReadResult BusServer::readClient(std::uint64_t id, Client& client, Clock::time_point now)
{
    std::array<std::uint8_t, kReadChunk> buffer{};
    for (;;) {
        const ssize_t got = ::recv(client.fd, buffer.data(), buffer.size(), 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && errno == EAGAIN)
            return ReadResult::Kept;
        if (got <= 0)
            return ReadResult::Gone; // it closed, or its connection failed
        client.lastHeard = now;
        client.inbox.insert(client.inbox.end(), buffer.begin(), buffer.begin() + got);
        if (!takeRequests(id, client))
            return ReadResult::Misbehaved;
    }
}

bool BusServer::takeRequests(std::uint64_t id, Client& client)
{
    std::vector<std::uint8_t>& inbox = client.inbox;
    for (;;) {
        QueuedRequest request{id, 0, {}};
        std::size_t used = 0;
        if (client.framing == Framing::ModbusTcp) {
            const std::optional<MbapHeader> header = mbapHeaderAt(inbox);
            if (!header)
                return true;
            if (header->protocol != kModbusProtocolId || !header->lengthPossible())
                return false;
            if (inbox.size() < header->frameLength())
                return true;
            used = header->frameLength();
            request.transaction = header->transaction;
            request.rtu =
                rtuFromPdu(header->unit, std::span(inbox).subspan(kMbapHeaderLength, used - kMbapHeaderLength));
        } else {
            if (inbox.empty())
                return true;
            // The length of a request does not depend on its address; one
            // outside 1-247 is still a request, answered with 0x0A.
            std::vector<std::uint8_t> head(inbox.begin(), inbox.begin() + std::min<std::size_t>(inbox.size(), 7));
            head[0] = 1;
            const FrameLength length = requestLength(head);
            if (length.kind == FrameLength::Kind::NotAFrame)
                return false;
            if (length.kind == FrameLength::Kind::NeedMore || inbox.size() < static_cast<std::size_t>(length.length))
                return inbox.size() <= kLongestRtuRequest;
            used = static_cast<std::size_t>(length.length);
            if (!frameCrcHolds(inbox.data(), length.length))
                return false;
            request.rtu.assign(inbox.begin(), inbox.begin() + static_cast<std::ptrdiff_t>(used));
        }
        inbox.erase(inbox.begin(), inbox.begin() + static_cast<std::ptrdiff_t>(used));
        m_queue.push_back(std::move(request));
    }
}

bool BusServer::addressServed(std::uint8_t address) const
{
    if (address == 0 || address > kHighestUnitAddress)
        return false;
    return m_settings.addresses.empty() ||
           std::find(m_settings.addresses.begin(), m_settings.addresses.end(), address) != m_settings.addresses.end();
}

void BusServer::serveRequest(const QueuedRequest& request, const BusExchange& bus)
{
    if (m_clients.find(request.client) == m_clients.end())
        return; // its client is gone: the bus need not hear it
    const std::uint8_t address = request.rtu[0];
    const std::uint8_t function = request.rtu[1];
    const auto exception = [&](std::uint8_t code) {
        return sealedFrame({address, static_cast<std::uint8_t>(function | kExceptionBit), code});
    };
    if (!addressServed(address)) {
        send(request.client, request, exception(kPathUnavailable));
        return;
    }
    const BusOutcome outcome = bus(request.rtu);
    switch (outcome.kind) {
    case BusOutcome::Kind::Answer:
        if (outcome.answer.size() >= static_cast<std::size_t>(kShortestAnswerLength)) {
            send(request.client, request, outcome.answer);
            break;
        }
        [[fallthrough]];
    case BusOutcome::Kind::NoAnswer:
        send(request.client, request, exception(kTargetNoResponse));
        break;
    case BusOutcome::Kind::PortFailed:
        send(request.client, request, exception(kPathUnavailable));
        break;
    }
}

void BusServer::send(std::uint64_t id, const QueuedRequest& request, std::span<const std::uint8_t> rtuAnswer)
{
    const auto found = m_clients.find(id);
    if (found == m_clients.end())
        return;
    Client& client = found->second;
    bool sent = false;
    if (client.framing == Framing::Rtu) {
        sent = sendAll(client.fd, rtuAnswer);
    } else {
        // The unit id is the request's, whatever address the line gave.
        const std::vector<std::uint8_t> frame =
            mbapFrame(request.transaction, request.rtu[0], rtuAnswer.subspan(1, rtuAnswer.size() - kRtuFrameOverhead));
        sent = sendAll(client.fd, frame);
    }
    client.lastHeard = Clock::now();
    if (!sent) {
        ++m_clientsClosed;
        closeClient(id);
    }
}

void BusServer::closeClient(std::uint64_t id)
{
    const auto found = m_clients.find(id);
    if (found == m_clients.end())
        return;
    ::close(found->second.fd);
    m_clients.erase(found);
    std::erase_if(m_queue, [&](const QueuedRequest& request) { return request.client == id; });
}

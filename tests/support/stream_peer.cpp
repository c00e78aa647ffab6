#include "tests/support/stream_peer.h"

#include "modbus/mbap_frame.h"
#include "net/tcp_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>

namespace {

constexpr std::uint32_t kRtuReadLength = 8;

// Waits up to `limit` for `fd` to be readable.
bool readable(int fd, std::chrono::milliseconds limit)
{
    pollfd in{fd, POLLIN, 0};
    return ::poll(&in, 1, static_cast<int>(limit.count())) == 1;
}

} // namespace

StreamPeer::StreamPeer(Framing framing, std::vector<Script> scripts) : m_framing(framing), m_scripts(std::move(scripts))
{
    std::string failure;
    m_listening = openListeningSocket(ListenAddress{"127.0.0.1", 0}, failure);
    if (m_listening < 0)
        return;
    m_port = listeningPort(m_listening);
    m_thread = std::thread([this] { run(); });
}

StreamPeer::~StreamPeer()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_listening >= 0)
        ::close(m_listening);
}

void StreamPeer::run()
{
    int client = -1;
    std::vector<std::uint8_t> inbox;
    while (!m_stop) {
        if (client < 0) {
            if (readable(m_listening, std::chrono::milliseconds(20)))
                client = acceptConnection(m_listening);
            inbox.clear();
            continue;
        }
        if (!readable(client, std::chrono::milliseconds(20)))
            continue;
        std::uint8_t buffer[512];
        const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
        if (got <= 0) {
            ::close(client);
            client = -1;
            continue;
        }
        inbox.insert(inbox.end(), buffer, buffer + got);
        for (;;) {
            std::uint32_t length = kRtuReadLength;
            if (m_framing == Framing::ModbusTcp) {
                const std::optional<MbapHeader> header = mbapHeaderAt(inbox);
                if (!header)
                    break;
                length = header->frameLength();
            }
            if (inbox.size() < length)
                break;
            {
                std::lock_guard lock(m_timesMutex);
                if (m_lastSent)
                    m_quietBefore.push_back(std::chrono::steady_clock::now() - *m_lastSent);
            }
            m_requests.emplace_back(inbox.begin(), inbox.begin() + length);
            inbox.erase(inbox.begin(), inbox.begin() + length);
            ++m_heard;
            if (!play(client)) {
                ::close(client);
                client = -1;
                break;
            }
        }
    }
    if (client >= 0)
        ::close(client);
}

std::vector<std::chrono::steady_clock::duration> StreamPeer::quietBeforeRequests() const
{
    std::lock_guard lock(m_timesMutex);
    return m_quietBefore;
}

bool StreamPeer::play(int client)
{
    const std::size_t index = m_requests.size() - 1;
    if (index >= m_scripts.size())
        return true;
    for (const Reply& reply : m_scripts[index]) {
        // The script's own timing: a late answer is late by this much.
        std::this_thread::sleep_for(reply.after);
        const std::vector<std::uint8_t>& request = m_requests[index - static_cast<std::size_t>(reply.ofRequest)];
        const bool mbap = m_framing == Framing::ModbusTcp;
        const std::uint8_t unit = mbap ? request[6] : request[0];
        const std::vector<std::uint8_t> pdu = {0x03,
                                               10,
                                               0,
                                               0,
                                               0,
                                               0,
                                               0,
                                               95,
                                               static_cast<std::uint8_t>(reply.objectTemperature >> 8),
                                               static_cast<std::uint8_t>(reply.objectTemperature & 0xFF),
                                               0x08,
                                               0x98};
        std::vector<std::uint8_t> frame;
        if (mbap) {
            std::vector<std::uint8_t> sentPdu = pdu;
            if (reply.crcKept) {
                const std::vector<std::uint8_t> rtu = rtuFromPdu(unit, pdu);
                sentPdu.insert(sentPdu.end(), rtu.end() - 2, rtu.end());
            }
            const auto transaction =
                static_cast<std::uint16_t>((request[0] << 8 | request[1]) + reply.transactionShift);
            frame = mbapFrame(transaction, unit, sentPdu);
        } else {
            frame = rtuFromPdu(unit, pdu);
        }
        frame.resize(std::min(frame.size(), reply.length));
        {
            // Stamped before the send: the client cannot hear the frame
            // earlier, so the quiet measured is never longer than the quiet
            // it kept, however late this thread runs after the send.
            std::lock_guard lock(m_timesMutex);
            m_lastSent = std::chrono::steady_clock::now();
        }
        ::send(client, frame.data(), frame.size(), MSG_NOSIGNAL);
        if (reply.cutAfter)
            return false;
    }
    return true;
}

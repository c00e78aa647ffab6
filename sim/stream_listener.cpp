#include "sim/stream_listener.h"

#include "net/tcp_socket.h"
#include "sim/frame_splitter.h"
#include "sim/sim_device.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <deque>
#include <optional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

constexpr std::size_t kReadChunk = 4096;
// The simulator keeps its own MBAP code, apart from the program's: an
// independent peer catches what a shared bug would hide.
constexpr std::size_t kMbapHeader = 7;
constexpr std::size_t kMbapLongestLength = 254;
// How long the gateway waits for a sensor's answer before it takes the next
// request: more than the longest paced answer at 1200 bit/s takes.
constexpr auto kAnswerWait = std::chrono::milliseconds(3000);

struct MbapRequest {
    std::uint16_t transaction;
    std::vector<std::uint8_t> rtu; // the unit id as the address, the CRC sealed
};

class StreamBridge {
public:
    StreamBridge(const SimListen& listen, int listeningFd, int lineFd, std::int32_t baud, const Framing& framing)
        : m_framing(listen.framing), m_listeningFd(listeningFd), m_lineFd(lineFd),
          m_gap(FrameSplitter::frameGap(baud, framing))
    {
    }

    void run();

private:
    bool readClient();
    bool readLine(SimClock::time_point now);
    void answerEnded();
    void sendNextRequest(SimClock::time_point now);
    void closeClient();
    static bool writeAll(int fd, const std::uint8_t* data, std::size_t count);

    SimListen::Framing m_framing;
    int m_listeningFd;
    int m_lineFd;
    int m_clientFd = -1;
    SimClock::duration m_gap;

    // Modbus TCP: requests waiting for the line, the one on it, the answer
    // so far and when its last byte came.
    std::vector<std::uint8_t> m_inbox;
    std::deque<MbapRequest> m_requests;
    std::optional<std::uint16_t> m_awaited;
    SimClock::time_point m_answerDeadline;
    std::vector<std::uint8_t> m_answer;
    SimClock::time_point m_lastAnswerByte;
};

bool StreamBridge::writeAll(int fd, const std::uint8_t* data, std::size_t count)
{
    std::size_t done = 0;
    while (done < count) {
        const ssize_t written = ::write(fd, data + done, count - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && errno == EAGAIN) {
            pollfd out{fd, POLLOUT, 0};
            ::poll(&out, 1, 1000);
            continue;
        }
        if (written <= 0)
            return false;
        done += static_cast<std::size_t>(written);
    }
    return true;
}

void StreamBridge::closeClient()
{
    if (m_clientFd >= 0)
        ::close(m_clientFd);
    m_clientFd = -1;
    m_inbox.clear();
    m_requests.clear();
    m_awaited.reset();
    m_answer.clear();
}

void StreamBridge::run()
{
    for (;;) {
        const SimClock::time_point now = SimClock::now();
        if (!m_answer.empty() && now - m_lastAnswerByte >= m_gap)
            answerEnded();
        if (m_awaited && m_answer.empty() && now >= m_answerDeadline)
            m_awaited.reset(); // no answer: the next request may go
        if (!m_awaited && !m_requests.empty())
            sendNextRequest(now);

        int timeout = -1;
        const auto consider = [&](SimClock::time_point at) {
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(at - SimClock::now()).count();
            const int clipped = static_cast<int>(std::max<std::int64_t>(0, wait));
            timeout = timeout < 0 ? clipped : std::min(timeout, clipped);
        };
        if (!m_answer.empty())
            consider(m_lastAnswerByte + m_gap);
        else if (m_awaited)
            consider(m_answerDeadline);
        std::array<pollfd, 3> fds{pollfd{m_listeningFd, POLLIN, 0}, pollfd{m_lineFd, POLLIN, 0},
                                  pollfd{m_clientFd, POLLIN, 0}};
        if (::poll(fds.data(), fds.size(), timeout) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            const int connection = acceptConnection(m_listeningFd);
            if (connection >= 0 && m_clientFd >= 0)
                ::close(connection);
            else if (connection >= 0)
                m_clientFd = connection;
        }
        if (fds[1].revents != 0 && !readLine(SimClock::now()))
            break;
        if (fds[2].revents != 0 && !readClient())
            closeClient();
    }
    closeClient();
    ::close(m_listeningFd);
    ::close(m_lineFd);
}

bool StreamBridge::readClient()
{
    std::array<std::uint8_t, kReadChunk> buffer{};
    const ssize_t got = ::read(m_clientFd, buffer.data(), buffer.size());
    if (got < 0 && (errno == EINTR || errno == EAGAIN))
        return true;
    if (got <= 0)
        return false;
    if (m_framing == SimListen::Framing::Rtu)
        return writeAll(m_lineFd, buffer.data(), static_cast<std::size_t>(got));
    m_inbox.insert(m_inbox.end(), buffer.begin(), buffer.begin() + got);
    while (m_inbox.size() >= kMbapHeader) {
        const std::size_t length = static_cast<std::size_t>(m_inbox[4] << 8 | m_inbox[5]);
        // A gateway cannot find the next frame after one it cannot read.
        if (m_inbox[2] != 0 || m_inbox[3] != 0 || length < 2 || length > kMbapLongestLength)
            return false;
        if (m_inbox.size() < kMbapHeader - 1 + length)
            break;
        MbapRequest request{static_cast<std::uint16_t>(m_inbox[0] << 8 | m_inbox[1]), {}};
        request.rtu.assign(m_inbox.begin() + kMbapHeader - 1, m_inbox.begin() + kMbapHeader - 1 + length);
        appendCrc(request.rtu);
        m_requests.push_back(std::move(request));
        m_inbox.erase(m_inbox.begin(), m_inbox.begin() + kMbapHeader - 1 + length);
    }
    return true;
}

bool StreamBridge::readLine(SimClock::time_point now)
{
    std::array<std::uint8_t, kReadChunk> buffer{};
    const ssize_t got = ::read(m_lineFd, buffer.data(), buffer.size());
    if (got < 0 && (errno == EINTR || errno == EAGAIN))
        return true;
    if (got <= 0)
        return false; // the port vanished
    if (m_framing == SimListen::Framing::Rtu) {
        if (m_clientFd >= 0 && !writeAll(m_clientFd, buffer.data(), static_cast<std::size_t>(got)))
            closeClient();
        return true;
    }
    // Bytes nobody waits for (a late answer, a flood) are dropped, as a
    // gateway drops what comes outside its wait.
    if (m_awaited) {
        m_answer.insert(m_answer.end(), buffer.begin(), buffer.begin() + got);
        m_lastAnswerByte = now;
    }
    return true;
}

// The line fell silent after an answer: a gateway passes on a whole frame
// whose CRC holds, and drops anything else.
void StreamBridge::answerEnded()
{
    if (m_answer.size() >= 4 && hasValidCrc(m_answer) && m_clientFd >= 0) {
        const std::size_t pduLength = m_answer.size() - 3;
        std::vector<std::uint8_t> frame{
            static_cast<std::uint8_t>(*m_awaited >> 8),      static_cast<std::uint8_t>(*m_awaited & 0xFF),     0, 0,
            static_cast<std::uint8_t>((pduLength + 1) >> 8), static_cast<std::uint8_t>((pduLength + 1) & 0xFF)};
        frame.insert(frame.end(), m_answer.begin(), m_answer.end() - 2);
        if (!writeAll(m_clientFd, frame.data(), frame.size()))
            closeClient();
    }
    m_answer.clear();
    m_awaited.reset();
}

void StreamBridge::sendNextRequest(SimClock::time_point now)
{
    const MbapRequest request = std::move(m_requests.front());
    m_requests.pop_front();
    m_awaited = request.transaction;
    m_answerDeadline = now + kAnswerWait;
    writeAll(m_lineFd, request.rtu.data(), request.rtu.size());
}

} // namespace

bool startStreamListener(const SimListen& listen, const std::string& portPath, std::int32_t baud,
                         const Framing& framing, std::string& where, std::string& failure)
{
    const int listeningFd = openListeningSocket(listen.address, failure);
    if (listeningFd < 0)
        return false;
    // The port as a master opens it: the pty's settings are the simulator's.
    const int lineFd = ::open(portPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (lineFd < 0) {
        failure = portPath + ": cannot be opened";
        ::close(listeningFd);
        return false;
    }
    where = listenAddressText(listen.address.host, listeningPort(listeningFd));
    std::thread([bridge = StreamBridge(listen, listeningFd, lineFd, baud, framing)]() mutable {
        bridge.run();
    }).detach();
    return true;
}

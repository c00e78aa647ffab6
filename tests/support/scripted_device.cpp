#include "tests/support/scripted_device.h"

#include "tests/support/pty_pair.h"

#include <poll.h>
#include <unistd.h>

namespace {

constexpr std::size_t kRequestLength = 8;
// How often a wait looks at the stop flag.
constexpr std::chrono::milliseconds kStopCheck{20};

} // namespace

ScriptedDevice::ScriptedDevice(PtyPair& line, std::vector<AnswerScript> scripts)
    : m_line(line), m_scripts(std::move(scripts)), m_thread([this] { run(); })
{
}

ScriptedDevice::~ScriptedDevice()
{
    m_stop = true;
    m_thread.join();
}

bool ScriptedDevice::hearRequest(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (m_received.size() < kRequestLength && !m_stop) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd far{m_line.far(), POLLIN, 0};
        if (::poll(&far, 1, static_cast<int>(std::min(left, kStopCheck).count())) <= 0)
            continue;
        std::uint8_t buffer[64];
        const ssize_t got = ::read(m_line.far(), buffer, sizeof buffer);
        if (got <= 0)
            return false;
        m_received.insert(m_received.end(), buffer, buffer + got);
    }
    if (m_received.size() < kRequestLength)
        return false;
    m_received.erase(m_received.begin(), m_received.begin() + kRequestLength);
    ++m_heard;
    return true;
}

void ScriptedDevice::run()
{
    bool heard = false;
    while (!m_stop) {
        if (!heard && !hearRequest(kStopCheck))
            continue;
        heard = false;
        const std::size_t index = static_cast<std::size_t>(m_heard.load()) - 1;
        if (index >= m_scripts.size())
            continue;
        for (const AnswerPiece& piece : m_scripts[index]) {
            // The master's next request ends this answer.
            if (piece.after.count() > 0 && hearRequest(piece.after)) {
                heard = true;
                break;
            }
            if (m_stop || !m_line.writeFar(piece.bytes))
                break;
        }
    }
}

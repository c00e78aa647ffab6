/*
 * Times one register read over the serial link. readOnce() sends the request, then waits on a
 * queue that postCharactersReceived() fills, and hands each entry back to the link with readOut().
 * The bytes arrive in receivedBytes(), whose assembly calls the show functions; the emissivity
 * ends the wait.
 */
#include "bench/bare_link_reader.h"

#include "app/core/link_texts.h"
#include "app/core/send_box.h"
#include "serial/port_system.h"

namespace {

constexpr auto kAnswerDeadline = std::chrono::seconds(2);

} // namespace

BareLinkReader::BareLinkReader() : m_link(posixPortSystem(), *this) {}

BareLinkReader::~BareLinkReader()
{
    // m_link is declared first and so destroyed last: it is closed here while the mutex and queue
    // its callbacks use still exist.
    close();
}

bool BareLinkReader::open(const std::string& path, int baud)
{
    m_link.open(path, {baud});
    return m_link.portOpen() && m_boxes.empty();
}

void BareLinkReader::close()
{
    m_link.close();
    std::lock_guard lock(m_mutex);
    m_notifications.clear();
}

BareLinkReader::Read BareLinkReader::readOnce(std::uint16_t to, std::int16_t ta, std::int16_t emissivity)
{
    Read read;
    m_shown = false;
    m_status.clear();
    const BenchClock::time_point start = BenchClock::now();
    resetAssembly(m_exchange);
    const DisplayIndices indices = displayIndicesFor(0, 5);
    m_exchange.emissivityIndex = indices.emissivity;
    m_exchange.toIndex = indices.to;
    m_exchange.taIndex = indices.ta;
    m_exchange.lastRequestWasWrite = false;
    m_exchange.rxCount = 0;
    m_link.send(sendBoxFrame(hexNumberText(1, 2) + "03" + hexNumberText(0, 4) + hexNumberText(5, 4)));
    // One deadline covers the whole read; an answer arriving in pieces does not extend it.
    const BenchClock::time_point deadline = start + kAnswerDeadline;
    while (!m_shown) {
        std::unique_lock lock(m_mutex);
        if (!m_posted.wait_until(lock, deadline, [this] { return !m_notifications.empty(); })) {
            read.failure = "no answer";
            return read;
        }
        const std::uint64_t opening = m_notifications.front();
        m_notifications.pop_front();
        // The mutex is not recursive, and failed() and postCharactersReceived() lock it: held
        // across readOut(), it would deadlock if the link called either from there.
        lock.unlock();
        m_link.readOut(opening);
    }
    // Taken before the checks, so comparing the values is not timed.
    read.time = BenchClock::now() - start;
    if (!m_boxes.empty())
        read.failure = "a box: " + m_boxes;
    else if (m_status != "CRC校验正确" || m_to != to || m_ta != ta || m_emissivity != emissivity)
        read.failure = "status " + m_status + " or wrong values";
    else
        read.ok = true;
    return read;
}

void BareLinkReader::failed(LinkFailure failure, int /*systemError*/)
{
    std::lock_guard lock(m_mutex);
    m_boxes += std::string(linkFailureBox(failure).text) + "; ";
}

bool BareLinkReader::postCharactersReceived(std::uint64_t opening)
{
    {
        std::lock_guard lock(m_mutex);
        m_notifications.push_back(opening);
    }
    // Notifying after the unlock spares the woken thread a wait for the mutex.
    m_posted.notify_one();
    return true;
}

void BareLinkReader::receivedBytes(const std::uint8_t* bytes, std::uint32_t count)
{
    processReceivedBytes(m_exchange, bytes, count, *this);
}

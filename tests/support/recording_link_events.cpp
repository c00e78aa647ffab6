#include "tests/support/recording_link_events.h"

#include "serial/serial_link.h"

RecordingLinkEvents::RecordingLinkEvents() : m_windowThread(std::this_thread::get_id()) {}

void RecordingLinkEvents::changed(std::unique_lock<std::mutex>& lock)
{
    ++m_version;
    lock.unlock();
    m_changed.notify_all();
}

void RecordingLinkEvents::recordBox(BoxKind kind, const std::string& text)
{
    const RecordedBox box{kind, text, std::this_thread::get_id() == m_windowThread};
    std::function<void(const RecordedBox&)> hook;
    {
        std::unique_lock lock(m_mutex);
        m_boxes.push_back(box);
        if (box.onWindowThread)
            hook = m_windowBoxHook;
        changed(lock);
    }
    if (hook)
        hook(box);
}

void RecordingLinkEvents::failed(LinkFailure failure, int /*systemError*/)
{
    const LinkFailureBox box = linkFailureBox(failure);
    recordBox(box.kind, box.text);
}

void RecordingLinkEvents::openFailed(const OpenFailure& failure)
{
    std::unique_lock lock(m_mutex);
    m_openFailures.push_back(failure);
    changed(lock);
}

std::vector<OpenFailure> RecordingLinkEvents::openFailures() const
{
    std::lock_guard lock(m_mutex);
    return m_openFailures;
}

void RecordingLinkEvents::opened()
{
    std::unique_lock lock(m_mutex);
    m_openButtonEnabled = false;
    changed(lock);
}

void RecordingLinkEvents::closed()
{
    std::unique_lock lock(m_mutex);
    m_openButtonEnabled = true;
    changed(lock);
}

void RecordingLinkEvents::sending(std::uint32_t length)
{
    std::unique_lock lock(m_mutex);
    m_txLengths.push_back(length);
    changed(lock);
}

bool RecordingLinkEvents::postCharactersReceived(std::uint64_t opening)
{
    std::unique_lock lock(m_mutex);
    if (m_postFails)
        return false;
    m_notifications.push_back(opening);
    m_postedOpenings.push_back(opening);
    m_mostPending = std::max(m_mostPending, m_notifications.size());
    changed(lock);
    return true;
}

void RecordingLinkEvents::receivedBytes(const std::uint8_t* bytes, std::uint32_t count)
{
    std::unique_lock lock(m_mutex);
    m_received.insert(m_received.end(), bytes, bytes + count);
    m_receivedChunks.push_back(count);
    const std::function<void()> hook = m_receivedBytesHook;
    changed(lock);
    if (hook)
        hook();
}

void RecordingLinkEvents::setReceivedBytesHook(std::function<void()> hook)
{
    std::lock_guard lock(m_mutex);
    m_receivedBytesHook = std::move(hook);
}

void RecordingLinkEvents::setWindowBoxHook(std::function<void(const RecordedBox&)> hook)
{
    std::lock_guard lock(m_mutex);
    m_windowBoxHook = std::move(hook);
}

void RecordingLinkEvents::setPostFails(bool fails)
{
    std::lock_guard lock(m_mutex);
    m_postFails = fails;
}

std::vector<RecordedBox> RecordingLinkEvents::boxes() const
{
    std::lock_guard lock(m_mutex);
    return m_boxes;
}

std::vector<std::string> RecordingLinkEvents::boxTexts() const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::string> texts;
    for (const auto& box : m_boxes)
        texts.push_back(box.text);
    return texts;
}

bool RecordingLinkEvents::waitForBox(const std::string& text, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] {
        for (const auto& box : m_boxes) {
            if (box.text == text)
                return true;
        }
        return false;
    });
}

bool RecordingLinkEvents::waitForBoxCount(std::size_t count, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_boxes.size() >= count; });
}

bool RecordingLinkEvents::openButtonEnabled() const
{
    std::lock_guard lock(m_mutex);
    return m_openButtonEnabled;
}

std::vector<std::uint32_t> RecordingLinkEvents::txLengths() const
{
    std::lock_guard lock(m_mutex);
    return m_txLengths;
}

std::vector<std::uint8_t> RecordingLinkEvents::received() const
{
    std::lock_guard lock(m_mutex);
    return m_received;
}

std::vector<std::uint32_t> RecordingLinkEvents::receivedChunks() const
{
    std::lock_guard lock(m_mutex);
    return m_receivedChunks;
}

std::size_t RecordingLinkEvents::pendingNotifications() const
{
    std::lock_guard lock(m_mutex);
    return m_notifications.size();
}

std::size_t RecordingLinkEvents::mostPending() const
{
    std::lock_guard lock(m_mutex);
    return m_mostPending;
}

std::vector<std::uint64_t> RecordingLinkEvents::postedOpenings() const
{
    std::lock_guard lock(m_mutex);
    return m_postedOpenings;
}

std::optional<std::uint64_t> RecordingLinkEvents::takeNotification(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    if (!m_changed.wait_for(lock, timeout, [&] { return !m_notifications.empty(); }))
        return std::nullopt;
    const std::uint64_t opening = m_notifications.front();
    m_notifications.pop_front();
    return opening;
}

bool RecordingLinkEvents::pumpUntil(SerialLink& link, const std::function<bool()>& done,
                                    std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (done())
            return true;
        std::optional<std::uint64_t> opening;
        bool timedOut = false;
        {
            std::unique_lock lock(m_mutex);
            const std::uint64_t seen = m_version;
            timedOut = !m_changed.wait_until(lock, deadline,
                                             [&] { return !m_notifications.empty() || m_version != seen; });
            if (!timedOut && !m_notifications.empty()) {
                opening = m_notifications.front();
                m_notifications.pop_front();
            }
        }
        if (timedOut)
            return done();
        if (opening)
            link.readOut(*opening);
    }
}

bool RecordingLinkEvents::receiveAtLeast(SerialLink& link, std::size_t count, std::chrono::milliseconds timeout)
{
    return pumpUntil(link, [&] { return received().size() >= count; }, timeout);
}

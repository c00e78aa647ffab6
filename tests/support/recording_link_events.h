#pragma once

#include "app/core/link_texts.h"
#include "serial/link_events.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class SerialLink;

using BoxKind = LinkBoxKind;

struct RecordedBox {
    BoxKind kind;
    std::string text;
    bool onWindowThread;
};

// The window side of a serial link, for tests. Everything the link reports
// is recorded, a failure as the box the window shows for it
// (app/core/link_texts.h), and every box returns at once. The thread that
// constructs it plays the window thread: posted notifications queue up until
// that thread answers them with SerialLink::readOut, through
// takeNotification() or one of the pump helpers, the way a window's event
// loop would.
//
// All members are safe to call from any thread.
class RecordingLinkEvents final : public LinkEvents {
public:
    using Clock = std::chrono::steady_clock;

    RecordingLinkEvents();

    void failed(LinkFailure failure, int systemError) override;
    void openFailed(const OpenFailure& failure) override;
    void opened() override;
    void closed() override;
    void sending(std::uint32_t length) override;
    bool postCharactersReceived(std::uint64_t opening) override;
    void receivedBytes(const std::uint8_t* bytes, std::uint32_t count) override;

    // Runs inside each box raised on the window thread, before it returns,
    // as the nested event loop of a modal box would (the hook may close or
    // open the link). Not for boxes raised on other threads.
    void setWindowBoxHook(std::function<void(const RecordedBox&)> hook);

    // Runs after each hand-over of received bytes, as a window's byte
    // handling would if it ever showed a box (the hook may close the link).
    void setReceivedBytesHook(std::function<void()> hook);

    // From now on postCharactersReceived fails (or succeeds again).
    void setPostFails(bool fails);

    std::vector<RecordedBox> boxes() const;
    std::vector<std::string> boxTexts() const;
    // Waits until a box with `text` has been raised.
    bool waitForBox(const std::string& text, std::chrono::milliseconds timeout);
    // Waits until at least `count` boxes have been raised in all.
    bool waitForBoxCount(std::size_t count, std::chrono::milliseconds timeout);

    bool openButtonEnabled() const;
    std::vector<OpenFailure> openFailures() const;
    std::vector<std::uint32_t> txLengths() const;

    // Every byte handed over, in order, and the size of each hand-over.
    std::vector<std::uint8_t> received() const;
    std::vector<std::uint32_t> receivedChunks() const;

    // Notifications posted and not yet taken.
    std::size_t pendingNotifications() const;
    // The most notifications ever queued at the same moment.
    std::size_t mostPending() const;
    // Every opening number ever posted, in order.
    std::vector<std::uint64_t> postedOpenings() const;

    // Waits for the next posted notification and takes it off the queue
    // without answering it.
    std::optional<std::uint64_t> takeNotification(std::chrono::milliseconds timeout);

    // The window's event loop: answers notifications with link.readOut until
    // `done` holds or the deadline passes; returns `done`'s last value.
    bool pumpUntil(SerialLink& link, const std::function<bool()>& done, std::chrono::milliseconds timeout);
    // Pumps until at least `count` bytes have been received in all.
    bool receiveAtLeast(SerialLink& link, std::size_t count,
                        std::chrono::milliseconds timeout = std::chrono::seconds(5));

private:
    void recordBox(BoxKind kind, const std::string& text);
    void changed(std::unique_lock<std::mutex>& lock);

    const std::thread::id m_windowThread;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::uint64_t m_version = 0;

    std::function<void(const RecordedBox&)> m_windowBoxHook;
    std::function<void()> m_receivedBytesHook;
    bool m_postFails = false;
    std::vector<OpenFailure> m_openFailures;
    std::vector<RecordedBox> m_boxes;
    bool m_openButtonEnabled = true;
    std::vector<std::uint32_t> m_txLengths;
    std::vector<std::uint8_t> m_received;
    std::vector<std::uint32_t> m_receivedChunks;
    std::deque<std::uint64_t> m_notifications;
    std::size_t m_mostPending = 0;
    std::vector<std::uint64_t> m_postedOpenings;
};

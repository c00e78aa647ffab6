#pragma once

#include <cstdint>

#include "serial/open_failure.h"

// Where the serial link failed. The window words each kind and shows it in
// its own box (app/core/link_texts.h).
enum class LinkFailure {
    EventNotMade,          // opening: the event that paces the monitor could not be made
    PortNotOpened,         // opening: missing, busy, not a serial port or not permitted
    WatchNotSwitched,      // opening: the watch for input could not be switched on
    MonitorNotStarted,     // opening: the monitor thread could not be started
    WaiterNotMade,         // monitor: its wake-up object could not be made; it ends
    NotificationNotQueued, // monitor: a notification could not be queued; it ends
    QueueStatusFailed,     // read-out: the count of queued bytes could not be had
    BrokenWhileQueued,     // read-out: a failure released the port while a notification was queued
    ReadFailed,            // read-out: reading the queued bytes failed; the link shuts down
    WriteFailed,           // sending: the frame did not go out; the link shuts down
};

// What the serial link reports to the window it serves: facts, which the
// window words and shows.
class LinkEvents {
public:
    virtual ~LinkEvents() = default;

    // The link failed at `failure`; `systemError` is the errno the failed
    // call left, 0 where none is known. Called from the window thread, where
    // the window's answer may run a nested event loop (a box), and, for the
    // monitor's failures, from the monitor thread: the answer must not wait
    // for the operator then.
    virtual void failed(LinkFailure failure, int systemError) = 0;

    // A port did not open: which, and why. Comes just before
    // failed(PortNotOpened); a line that did not take the speed comes alone.
    virtual void openFailed(const OpenFailure& failure) = 0;

    // The port is open, until closed(): open is refused meanwhile.
    virtual void opened() = 0;
    virtual void closed() = 0;

    // A frame of `length` bytes goes to the port now: written, or failing
    // with failed(WriteFailed).
    virtual void sending(std::uint32_t length) = 0;

    // Monitor thread: queue one "characters received" notification for the
    // window thread, which answers it with SerialLink::readOut(opening).
    // False when it could not be queued. Called under the link's stop lock:
    // it must only queue, never wait or call back into the link.
    virtual bool postCharactersReceived(std::uint64_t opening) = 0;

    // Window thread: bytes read from the port, in order.
    virtual void receivedBytes(const std::uint8_t* bytes, std::uint32_t count) = 0;
};

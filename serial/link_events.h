#pragma once

#include <cstdint>
#include <string>

#include "serial/open_failure.h"

// What the serial link asks of the window it serves.
class LinkEvents {
public:
    virtual ~LinkEvents() = default;

    // A box with the caption "Notice" and no owner. Called from the window
    // thread and from the monitor thread; must not wait for the operator when
    // called from the monitor thread.
    virtual void notice(const std::string& text) = 0;

    // A box owned by the main window, without caption ("No CreateThread!").
    virtual void ownedMessage(const std::string& text) = 0;

    // The modal information box; returns once dismissed. Window thread only.
    virtual void information(const std::string& text) = 0;

    // A port did not open: which, and why. Comes just before the box that
    // says so; a line that did not take the speed gets no box.
    virtual void openFailed(const OpenFailure& failure) = 0;

    virtual void setOpenButtonEnabled(bool enabled) = 0;

    // The figure after "TX:".
    virtual void showTxLength(std::uint32_t length) = 0;

    // Monitor thread: queue one "characters received" notification for the
    // window thread, which answers it with SerialLink::readOut(opening).
    // False when it could not be queued. Called under the link's stop lock:
    // it must only queue, never wait or call back into the link.
    virtual bool postCharactersReceived(std::uint64_t opening) = 0;

    // Window thread: bytes read from the port, in order.
    virtual void receivedBytes(const std::uint8_t* bytes, std::uint32_t count) = 0;
};

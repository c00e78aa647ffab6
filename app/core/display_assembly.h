#pragma once

// The panel's byte machine: counts, echoes and assembles the window's
// received bytes, and shows each answer's CRC status and values.
//
// The window reads each answer twice, on purpose. The panel (the RX count,
// the receive boxes, the status bar's CRC text, the three values) follows
// this lenient machine and the window's display rules as operators know
// them: it takes the length of an answer from its function code and byte
// count alone, assembles bytes that came before the request or from another
// address like any others, and shows a read's values wherever the request
// placed them, once the CRC holds. The record file and the trend store only
// what the one judge of an exchange (exchange/exchange_judge.h, through
// AnswerTracker) decides: an answer from another address, of a wrong byte
// count, or an exception shows on the panel with "CRC校验正确" and is stored
// with its own verdict and no values. The two may disagree on one screen;
// the record is the one to trust.

#include <cstdint>
#include <string>

#include "app/core/display_state.h"

// What the panel's byte machine shows. Window thread only.
class ReceiveDisplay {
public:
    virtual ~ReceiveDisplay() = default;
    virtual void showRxCount(std::int32_t count) = 0;
    virtual void stopReceiveTimeout() = 0;
    // Inserted at the caret of the write group's receive box when
    // `intoWriteBox`, else of the read group's: "01 03 0A " and so on.
    virtual void echo(const std::string& hexText, bool intoWriteBox) = 0;
    virtual void showStatus(const std::string& text) = 0;
    // Raw register values; the window formats them.
    virtual void showObjectTemperature(std::uint16_t raw) = 0;
    virtual void showAmbientTemperature(std::int16_t raw) = 0;
    virtual void showEmissivity(std::int16_t raw) = 0;
};

// Counts and echoes one chunk of received bytes without assembling them: the
// panel's part for a Modbus TCP stream, whose answers have no CRC to check
// (the window shows the judge's verdict and values instead).
void countReceivedBytes(DisplayState& state, const std::uint8_t* chunk, std::uint32_t n, ReceiveDisplay& display);

// Counts, echoes and assembles one chunk of received bytes, checking each
// answer frame as it completes. rxPos must lie within rxFrame, as a request
// and earlier calls leave it.
void processReceivedBytes(DisplayState& state, const std::uint8_t* chunk, std::uint32_t n, ReceiveDisplay& display);

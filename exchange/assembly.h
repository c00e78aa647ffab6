#pragma once

#include <cstdint>
#include <string>

#include "exchange/exchange_state.h"

// What the answer assembly shows. Window thread only.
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

// Counts, echoes and assembles one chunk of received bytes, checking each
// answer frame as it completes. rxPos must lie within rxFrame, as a request
// and earlier calls leave it.
void processReceivedBytes(ExchangeState& state, const std::uint8_t* chunk, std::uint32_t n,
                          ReceiveDisplay& display);

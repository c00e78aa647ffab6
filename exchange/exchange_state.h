#pragma once

#include <array>
#include <cstdint>

constexpr std::size_t kRxFrameSize = 5121;

// What the window knows of the answer under way. Window thread only.
struct ExchangeState {
    std::array<std::uint8_t, kRxFrameSize> rxFrame{};
    std::int32_t rxPos = 0;
    std::int32_t rxExpectedLen = 0;  // 0: length not known yet
    bool rxFrameDone = false;
    std::int32_t rxCount = 0;
    bool lastRequestWasWrite = false;
    // Index in rxFrame of the low byte of each device value; 0: not in the answer.
    std::uint8_t toIndex = 0;
    std::uint8_t taIndex = 0;
    std::uint8_t emissivityIndex = 0;
};

// The reset every request makes before its frame is sent (rxCount is reset
// separately, with its label).
void resetAssembly(ExchangeState& state);

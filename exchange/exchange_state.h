#pragma once

#include <array>
#include <cstdint>

constexpr std::size_t kRxFrameSize = 5121;

// What the window knows of the answer under way. Window thread only.
struct ExchangeState {
    std::array<std::uint8_t, kRxFrameSize> RxFrame{};
    std::int32_t RxPos = 0;
    std::int32_t RxExpectedLen = 0;  // 0: length not known yet
    bool RxFrameDone = false;
    std::int32_t RxCount = 0;
    bool LastRequestWasWrite = false;
    // Index in RxFrame of the low byte of each device value; 0: not in the answer.
    std::uint8_t ToIndex = 0;
    std::uint8_t TaIndex = 0;
    std::uint8_t EmissivityIndex = 0;
};

// The reset every request makes before its frame is sent (RxCount is reset
// separately, with its label).
void ResetAssembly(ExchangeState& state);

#pragma once

#include <array>
#include <cstdint>

// The window's frame buffers, for the frame it sends and for the answer under
// way, hold this many bytes.
constexpr std::uint32_t kFrameBufferSize = 5121;

// What the panel's byte machine knows of the answer under way. Window thread
// only.
struct DisplayState {
    std::array<std::uint8_t, kFrameBufferSize> rxFrame{};
    std::int32_t rxPos = 0;
    std::int32_t rxExpectedLen = 0;  // 0: length not known yet
    bool rxFrameDone = false;
    std::int32_t rxCount = 0;
    // Which group's receive box the answer is echoed into.
    bool lastRequestWasWrite = false;
    // Index in rxFrame of the low byte of each device value; 0: not in the answer.
    std::uint8_t toIndex = 0;
    std::uint8_t taIndex = 0;
    std::uint8_t emissivityIndex = 0;
};

// The reset every request makes before its frame is sent (rxCount is reset
// separately, with its label).
void resetAssembly(DisplayState& state);

struct DisplayIndices {
    std::uint8_t emissivity = 0;  // register 2
    std::uint8_t to = 0;          // register 3
    std::uint8_t ta = 0;          // register 4
};

// Where the low byte of each device value lies in the answer to a read of
// `count` registers from `start`; 0 where the register is not read.
DisplayIndices displayIndicesFor(std::int32_t start, std::int32_t count);

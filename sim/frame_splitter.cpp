#include "sim/frame_splitter.h"

#include "sim/sim_device.h"

namespace {

constexpr std::size_t kMaxFrameLength = 256;
// Address, function and the two CRC bytes.
constexpr std::size_t kMinFrameLength = 4;
constexpr std::size_t kFixedRequestLength = 8;
constexpr std::int32_t kBitsPerCharacter = 11;
constexpr std::int32_t kFixedGapAbove = 19200;
constexpr auto kFixedGap = std::chrono::microseconds(1750);

std::size_t requestLength(std::uint8_t function)
{
    switch (function) {
    case kReadHoldingRegisters:
    case kWriteSingleRegister:
        return kFixedRequestLength;
    default:
        return 0;
    }
}

} // namespace

FrameSplitter::FrameSplitter(std::int32_t baud) : m_gap(frameGap(baud)) {}

SimClock::duration FrameSplitter::characterTime(std::int32_t baud)
{
    return std::chrono::nanoseconds(std::int64_t{kBitsPerCharacter} * 1'000'000'000 / baud);
}

SimClock::duration FrameSplitter::frameGap(std::int32_t baud)
{
    if (baud > kFixedGapAbove)
        return kFixedGap;
    return std::chrono::nanoseconds(std::int64_t{kBitsPerCharacter} * 3'500'000'000 / baud);
}

std::vector<ReceivedFrame> FrameSplitter::receive(const std::uint8_t* data, std::size_t count,
                                                  SimClock::time_point at)
{
    std::vector<ReceivedFrame> frames;
    if (count == 0)
        return frames;
    if (silenceEndsAt() && at >= *silenceEndsAt())
        endAtSilence(frames);

    for (std::size_t i = 0; i < count; ++i) {
        if (m_overrun)
            continue;
        if (m_bytes.size() == kMaxFrameLength) {
            m_bytes.clear();
            m_expectedLength = 0;
            m_overrun = true;
            continue;
        }
        if (m_bytes.empty())
            m_firstByteAt = at;
        m_bytes.push_back(data[i]);
        if (m_bytes.size() == 2)
            m_expectedLength = requestLength(data[i]);
        if (m_bytes.size() == m_expectedLength) {
            frames.push_back({std::move(m_bytes), m_firstByteAt});
            m_bytes.clear();
            m_expectedLength = 0;
        }
    }
    m_lastByteAt = at;
    return frames;
}

std::vector<ReceivedFrame> FrameSplitter::silence(SimClock::time_point now)
{
    std::vector<ReceivedFrame> frames;
    if (silenceEndsAt() && now >= *silenceEndsAt())
        endAtSilence(frames);
    return frames;
}

std::optional<SimClock::time_point> FrameSplitter::silenceEndsAt() const
{
    if (m_bytes.empty() && !m_overrun)
        return std::nullopt;
    return m_lastByteAt + m_gap;
}

void FrameSplitter::endAtSilence(std::vector<ReceivedFrame>& frames)
{
    // A read or write request is complete only at its full length, which it
    // did not reach; a frame of any other function ends here.
    if (!m_overrun && m_expectedLength == 0 && m_bytes.size() >= kMinFrameLength)
        frames.push_back({std::move(m_bytes), m_firstByteAt});
    m_bytes.clear();
    m_expectedLength = 0;
    m_overrun = false;
}

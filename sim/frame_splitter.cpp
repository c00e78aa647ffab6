#include "sim/frame_splitter.h"

#include "sim/sim_device.h"

namespace {

constexpr std::size_t kMaxFrameLength = 256;
// Address, function and the two CRC bytes.
constexpr std::size_t kMinFrameLength = 4;
constexpr std::size_t kFixedRequestLength = 8;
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

FrameSplitter::FrameSplitter(std::int32_t baud, const Framing& framing) : m_gap(frameGap(baud, framing)) {}

SimClock::duration FrameSplitter::characterTime(std::int32_t baud, const Framing& framing)
{
    return std::chrono::nanoseconds(std::int64_t{bitsPerCharacter(framing)} * 1'000'000'000 / baud);
}

SimClock::duration FrameSplitter::frameGap(std::int32_t baud, const Framing& framing)
{
    if (baud > kFixedGapAbove)
        return kFixedGap;
    return std::chrono::nanoseconds(std::int64_t{bitsPerCharacter(framing)} * 3'500'000'000 / baud);
}

std::vector<ReceivedFrame> FrameSplitter::receive(const std::uint8_t* data, std::size_t count,
                                                  SimClock::time_point at)
{
    std::vector<ReceivedFrame> frames;
    if (count == 0)
        return frames;
    if (at - m_lastByteAt >= m_gap)
        afterSilence(at, frames);
    for (std::size_t i = 0; i < count; ++i)
        take(data[i], at, frames);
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
    if (m_overrun || (!m_bytes.empty() && m_expectedLength == 0))
        return m_lastByteAt + m_gap;
    return std::nullopt;
}

void FrameSplitter::take(std::uint8_t byte, SimClock::time_point at, std::vector<ReceivedFrame>& frames)
{
    if (m_overrun)
        return;
    if (m_bytes.size() == kMaxFrameLength) {
        clear();
        m_overrun = true;
        return;
    }
    if (m_bytes.empty())
        m_pieces.push_back({0, at});
    m_bytes.push_back(byte);
    if (m_bytes.size() == 2)
        m_expectedLength = requestLength(byte);
    if (m_bytes.size() == m_expectedLength)
        complete(frames);
}

void FrameSplitter::afterSilence(SimClock::time_point at, std::vector<ReceivedFrame>& frames)
{
    if (m_expectedLength != 0)
        m_pieces.push_back({m_bytes.size(), at});
    else if (!m_bytes.empty() || m_overrun)
        endAtSilence(frames);
}

void FrameSplitter::complete(std::vector<ReceivedFrame>& frames)
{
    if (m_pieces.size() == 1 || hasValidCrc(m_bytes)) {
        frames.push_back({std::move(m_bytes), m_pieces.front().at});
        clear();
        return;
    }
    // The pieces do not belong together: what came before the first silence
    // goes, the rest is framed again as if it came now, silences included.
    const std::vector<std::uint8_t> bytes = std::move(m_bytes);
    const std::vector<Piece> pieces = std::move(m_pieces);
    clear();
    for (std::size_t piece = 1; piece < pieces.size(); ++piece) {
        if (piece > 1)
            afterSilence(pieces[piece].at, frames);
        const std::size_t end = piece + 1 < pieces.size() ? pieces[piece + 1].offset : bytes.size();
        for (std::size_t i = pieces[piece].offset; i < end; ++i)
            take(bytes[i], pieces[piece].at, frames);
    }
}

void FrameSplitter::endAtSilence(std::vector<ReceivedFrame>& frames)
{
    // Only a frame whose length is not known ends here.
    if (!m_overrun && m_bytes.size() >= kMinFrameLength)
        frames.push_back({std::move(m_bytes), m_pieces.front().at});
    clear();
}

void FrameSplitter::clear()
{
    m_bytes.clear();
    m_pieces.clear();
    m_expectedLength = 0;
    m_overrun = false;
}

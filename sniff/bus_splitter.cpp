#include "sniff/bus_splitter.h"

#include "exchange/answer_frame.h"
#include "modbus/crc16.h"

#include <algorithm>

namespace {

// A noise run is passed on once it is as long as the longest frame, so that
// a line of nothing but noise holds no more than that.
constexpr std::size_t kLongestNoiseRun = kLongestAnswerLength;
// A frame's end that meets a silence or the next good frame says more than
// the silence before its first byte: noise, too, starts after a frame. The
// pairing weighs as much as the end.
constexpr int kBeforeWeight = 1;
constexpr int kAfterWeight = 2;
constexpr int kAwaitedWeight = 2;

} // namespace

BusSplitter::BusSplitter(const SplitterSettings& settings)
    : m_settings(settings), m_gap(frameGap(settings.line)), m_settleSilence(m_gap + settings.deliverySlack)
{
    m_noise.direction = FrameDirection::Noise;
}

std::vector<BusFrame> BusSplitter::feed(std::span<const std::uint8_t> bytes, BusTime at)
{
    std::vector<BusFrame> frames = idle(at);
    m_now = std::max(m_now, at);
    if (bytes.empty())
        return frames;
    m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
    m_times.insert(m_times.end(), bytes.size(), at);
    split(false, frames);
    return frames;
}

std::optional<BusTime> BusSplitter::lastArrival() const
{
    if (!m_times.empty())
        return m_times.back();
    if (!m_noise.bytes.empty())
        return m_noise.lastByteAt;
    return std::nullopt;
}

std::optional<BusTime> BusSplitter::decideAt() const
{
    const std::optional<BusTime> last = lastArrival();
    if (!last)
        return std::nullopt;
    if (!m_times.empty() && m_now < *last + m_gap)
        return *last + m_gap;
    return *last + m_settleSilence;
}

std::vector<BusFrame> BusSplitter::idle(BusTime now)
{
    std::vector<BusFrame> frames;
    m_now = std::max(m_now, now);
    const std::optional<BusTime> last = lastArrival();
    if (last && now >= *last + m_settleSilence) {
        split(true, frames);
        flushNoise(frames);
    } else if (!m_times.empty()) {
        split(false, frames);
    }
    return frames;
}

std::vector<BusFrame> BusSplitter::finish()
{
    std::vector<BusFrame> frames;
    split(true, frames);
    flushNoise(frames);
    return frames;
}

BusSplitter::Outlook BusSplitter::outlookAt(std::size_t position) const
{
    Outlook outlook;
    const std::span<const std::uint8_t> head(m_bytes.data() + position, m_bytes.size() - position);
    for (const FrameDirection direction : {FrameDirection::Request, FrameDirection::Answer}) {
        const FrameLength length = direction == FrameDirection::Request ? requestLength(head) : answerLength(head);
        if (length.kind == FrameLength::Kind::NotAFrame)
            continue;
        const Reading reading{direction, static_cast<std::size_t>(length.length)};
        if (length.kind == FrameLength::Kind::NeedMore || reading.length > head.size()) {
            outlook.incomplete = true;
            // Whether it is the awaited answer needs its address and function only.
            if (head.size() >= 2 && fitsAwaited(position, reading))
                outlook.incompleteAwaited = reading;
            continue;
        }
        if (frameCrcHolds(head.data(), length.length))
            outlook.holding.push_back(reading);
    }
    return outlook;
}

bool BusSplitter::fitsAwaited(std::size_t position, const Reading& reading) const
{
    if (reading.direction != FrameDirection::Answer || !m_awaiting)
        return false;
    if (m_times[position] - m_awaiting->lastByteAt > m_settings.answerDeadline)
        return false;
    const std::uint8_t function = m_bytes[position + 1];
    if (!mayAnswer(*m_awaiting, m_bytes[position], function))
        return false;
    // A length not known yet may still be the right one.
    const bool exception = (function & kExceptionBit) != 0;
    const std::size_t expected = exception ? kExceptionAnswerLength : expectedAnswerLength(*m_awaiting);
    return reading.length == 0 || reading.length == expected;
}

bool BusSplitter::silenceBefore(std::size_t position) const
{
    if (position == 0)
        return !m_takenAt || m_times[0] - *m_takenAt >= m_gap;
    return m_times[position] - m_times[position - 1] >= m_gap;
}

BusSplitter::Hint BusSplitter::boundaryAfter(std::size_t position, const Reading& reading, bool settled) const
{
    const std::size_t end = position + reading.length;
    if (end == m_bytes.size())
        return settled || m_now - m_times.back() >= m_gap ? Hint::Yes : Hint::Unknown;
    if (m_times[end] - m_times[end - 1] >= m_gap)
        return Hint::Yes;
    const Outlook next = outlookAt(end);
    if (!next.holding.empty())
        return Hint::Yes;
    return next.incomplete && !settled ? Hint::Unknown : Hint::No;
}

std::optional<int> BusSplitter::support(std::size_t position, const Reading& reading, bool settled) const
{
    const Hint after = boundaryAfter(position, reading, settled);
    if (after == Hint::Unknown)
        return std::nullopt;
    return (silenceBefore(position) ? kBeforeWeight : 0) + (after == Hint::Yes ? kAfterWeight : 0) +
           (fitsAwaited(position, reading) ? kAwaitedWeight : 0);
}

std::optional<BusSplitter::Reading> BusSplitter::choose(std::size_t position, const std::vector<Reading>& holding,
                                                        bool settled) const
{
    if (holding.size() == 1)
        return holding.front();
    const Reading& request = holding[0];
    const Reading& answer = holding[1];
    // A write's answer repeats its request byte for byte: only the pairing tells them apart.
    if (fitsAwaited(position, answer))
        return answer;
    if (request.length == answer.length)
        return request;
    const auto requestSupport = support(position, request, settled);
    const auto answerSupport = support(position, answer, settled);
    if (!requestSupport || !answerSupport)
        return std::nullopt;
    return *answerSupport > *requestSupport ? answer : request;
}

void BusSplitter::split(bool settled, std::vector<BusFrame>& frames)
{
    while (!m_bytes.empty()) {
        const Outlook outlook = outlookAt(0);
        if (outlook.holding.empty()) {
            if (outlook.incomplete && !settled)
                return;
            takeNoise(1, frames);
            continue;
        }
        // The awaited answer, not all there yet, goes before a shorter
        // reading that holds by chance.
        if (outlook.incompleteAwaited && !settled &&
            (outlook.holding.size() > 1 || !fitsAwaited(0, outlook.holding.front())))
            return;
        const std::optional<Reading> reading = choose(0, outlook.holding, settled);
        if (!reading)
            return;

        // A frame that holds and starts inside this one: one of the two is a
        // false start.
        std::size_t noiseBefore = 0;
        for (std::size_t position = 1; position < reading->length && noiseBefore == 0; ++position) {
            const Outlook inside = outlookAt(position);
            if (inside.holding.empty()) {
                // A frame may start here whose end has not come yet: unless
                // this one's end is plain, wait to see whether it holds.
                if (inside.incomplete && !settled && boundaryAfter(0, *reading, settled) != Hint::Yes)
                    return;
                continue;
            }
            const auto other = choose(position, inside.holding, settled);
            const auto ours = support(0, *reading, settled);
            const auto theirs = other ? support(position, *other, settled) : std::nullopt;
            if (!ours || !theirs)
                return;
            if (*theirs > *ours)
                noiseBefore = position;
            else
                break;
        }
        if (noiseBefore != 0)
            takeNoise(noiseBefore, frames);
        else
            takeFrame(*reading, frames);
    }
}

void BusSplitter::takeNoise(std::size_t count, std::vector<BusFrame>& frames)
{
    if (m_noise.bytes.empty())
        m_noise.firstByteAt = m_times.front();
    m_noise.bytes.insert(m_noise.bytes.end(), m_bytes.begin(), m_bytes.begin() + static_cast<std::ptrdiff_t>(count));
    m_noise.lastByteAt = m_times[count - 1];
    drop(count);
    if (m_noise.bytes.size() >= kLongestNoiseRun)
        flushNoise(frames);
}

void BusSplitter::takeFrame(const Reading& reading, std::vector<BusFrame>& frames)
{
    flushNoise(frames);
    const bool answersAwaited = fitsAwaited(0, reading);
    BusFrame frame = decodedFrame(reading.direction, std::span(m_bytes.data(), reading.length), m_times.front(),
                                  m_times[reading.length - 1]);
    drop(reading.length);
    if (frame.direction == FrameDirection::Request)
        m_awaiting = expectedAnswerLength(frame) != 0 ? std::optional(frame) : std::nullopt;
    else if (answersAwaited)
        m_awaiting.reset();
    frames.push_back(std::move(frame));
}

void BusSplitter::flushNoise(std::vector<BusFrame>& frames)
{
    if (m_noise.bytes.empty())
        return;
    frames.push_back(std::move(m_noise));
    m_noise = BusFrame{};
    m_noise.direction = FrameDirection::Noise;
}

void BusSplitter::drop(std::size_t count)
{
    m_takenAt = m_times[count - 1];
    m_bytes.erase(m_bytes.begin(), m_bytes.begin() + static_cast<std::ptrdiff_t>(count));
    m_times.erase(m_times.begin(), m_times.begin() + static_cast<std::ptrdiff_t>(count));
}

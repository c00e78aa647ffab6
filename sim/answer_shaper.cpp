#include "sim/answer_shaper.h"

#include "sim/sim_device.h"

#include <algorithm>

AnswerShaper::AnswerShaper(const FaultModes& faults, std::int32_t baud, const Framing& framing)
    : m_faults(faults), m_characterTime(FrameSplitter::characterTime(baud, framing)),
      m_turnaround(FrameSplitter::frameGap(baud, framing))
{
}

std::vector<Burst> AnswerShaper::shape(std::vector<std::uint8_t> answer, const ReceivedFrame& request,
                                       SimClock::time_point now)
{
    if (m_faults.silent || answer.empty())
        return {};

    if (m_faults.otherAddress) {
        answer.resize(answer.size() - 2);
        ++answer[0];
        appendCrc(answer);
    }
    ++m_answerCount;
    if (m_faults.badCrcEvery != 0 && m_answerCount % m_faults.badCrcEvery == 0)
        answer.back() ^= 0xFF;
    if (m_faults.stray)
        answer.insert(answer.begin(), kStrayByte);

    // A paced request has left the line only when its last character is
    // through, and no earlier than that character came in (a request in
    // pieces takes longer than its length); then the line has to stay
    // silent for the frame gap before the answer may begin.
    const SimClock::time_point ready =
        m_faults.pace
            ? std::max(request.firstByteAt + m_characterTime * static_cast<std::int64_t>(request.bytes.size()), now) +
                  m_turnaround
            : now;
    const SimClock::time_point start = std::max(ready + m_faults.delay, m_lineFreeAt);

    std::vector<Burst> bursts;
    for (std::size_t i = 0; i < answer.size(); ++i) {
        SimClock::time_point at = start;
        // A paced character is there once its 11 bits have gone by.
        if (m_faults.pace)
            at += m_characterTime * static_cast<std::int64_t>(i + 1);
        if (m_faults.splitBytes != 0)
            at += m_faults.splitGap * static_cast<std::int64_t>(i / m_faults.splitBytes);
        if (bursts.empty() || bursts.back().at != at)
            bursts.push_back({at, {}});
        bursts.back().bytes.push_back(answer[i]);
    }
    m_lineFreeAt = bursts.back().at;
    return bursts;
}

#include "exchange/mbap_answer.h"

MbapAnswerJudge::MbapAnswerJudge(std::span<const std::uint8_t> rtuRequest, std::uint16_t transaction)
    : m_expectation(expectationFor(rtuRequest)), m_assembly(m_expectation), m_transaction(transaction)
{
    m_frame.reserve(kMbapLongestFrame);
}

std::uint32_t MbapAnswerJudge::take(const std::uint8_t* bytes, std::uint32_t count)
{
    std::uint32_t taken = 0;
    while (taken < count && !m_complete) {
        m_frame.push_back(bytes[taken++]);
        if (!m_header) {
            m_header = mbapHeaderAt(m_frame);
            if (!m_header)
                continue;
            // Without a length it can hold, the frame's end is unknown and
            // nothing after it can be trusted to start a frame.
            if (!m_header->lengthPossible() ||
                (m_header->transaction == m_transaction && m_header->protocol != kModbusProtocolId)) {
                m_verdict = {Verdict::Kind::Malformed};
                m_complete = true;
                break;
            }
        }
        if (m_frame.size() < m_header->frameLength())
            continue;
        if (m_header->transaction == m_transaction) {
            judgeFrame();
            break;
        }
        ++m_discarded;
        m_frame.clear();
        m_header.reset();
    }
    return taken;
}

void MbapAnswerJudge::judgeFrame()
{
    const std::vector<std::uint8_t> rtu = rtuFromPdu(m_header->unit, std::span(m_frame).subspan(kMbapHeaderLength));
    const std::uint32_t taken = m_assembly.take(rtu.data(), static_cast<std::uint32_t>(rtu.size()));
    m_complete = true;
    if (taken != rtu.size()) {
        // The assembly knew its verdict before the PDU's end: a PDU longer
        // than its answer, unless the verdict came early for its own reason.
        m_verdict = m_assembly.verdict();
        if (m_verdict.kind == Verdict::Kind::Ok || m_verdict.kind == Verdict::Kind::CrcError)
            m_verdict = {Verdict::Kind::Malformed};
        return;
    }
    m_verdict = m_assembly.verdict();
    if (m_verdict.kind == Verdict::Kind::Partial)
        m_verdict = {Verdict::Kind::Malformed};
}

Verdict MbapAnswerJudge::verdict() const
{
    if (m_complete)
        return m_verdict;
    if (m_frame.empty())
        return {Verdict::Kind::NoReply};
    Verdict partial{Verdict::Kind::Partial};
    partial.received = static_cast<std::int32_t>(m_frame.size());
    if (m_header)
        partial.expected = static_cast<std::int32_t>(m_header->frameLength());
    else if (m_expectation.length != 0)
        partial.expected = m_expectation.length - static_cast<std::int32_t>(kRtuFrameOverhead) +
                           static_cast<std::int32_t>(kMbapHeaderLength);
    return partial;
}

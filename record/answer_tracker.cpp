#include "record/answer_tracker.h"

#include <utility>

#include "exchange/answer_frame.h"
#include "exchange/verdict.h"

namespace {

constexpr std::int32_t kMostRegistersRead = 125;
constexpr std::uint8_t kReadException = 0x83;
constexpr std::uint8_t kWriteException = 0x86;

Verdict checkedVerdict(bool crcGood, const std::uint8_t* frame, std::int32_t address, std::uint8_t function)
{
    if (!crcGood)
        return {Verdict::Kind::CrcError};
    if (frame[0] != address)
        return {Verdict::Kind::OtherAddress, frame[0]};
    if (frame[1] == kReadException || frame[1] == kWriteException)
        return {Verdict::Kind::Exception, frame[2]};
    if (frame[1] != function)
        return {Verdict::Kind::Malformed};
    return {Verdict::Kind::Ok};
}

} // namespace

std::int32_t normalAnswerLength(bool write, std::int32_t count)
{
    if (write)
        return kWriteAnswerLength;
    if (count < 1 || count > kMostRegistersRead)
        return kExceptionAnswerLength;
    return lengthByByteCount(static_cast<std::uint8_t>(2 * count));
}

void AnswerTracker::requestSent(std::int32_t address, std::uint8_t function, std::int32_t answerLength,
                                SteadyTime written)
{
    m_address = address;
    m_function = function;
    m_answerLength = answerLength;
    m_written = written;
    m_waiting = true;
    m_shown = {};
}

ReadingRecord AnswerTracker::frameChecked(bool crcGood, const std::uint8_t* frame, SteadyTime lastByte, WallTime now)
{
    ReadingRecord record = std::move(m_shown);
    m_shown = {};
    m_waiting = false;
    record.time = now;
    record.address = m_address;
    record.verdict = verdictText(checkedVerdict(crcGood, frame, m_address, m_function));
    if (m_written)
        record.turnaround = std::chrono::duration_cast<std::chrono::microseconds>(lastByte - *m_written);
    return record;
}

std::optional<ReadingRecord> AnswerTracker::waitEnded(std::int32_t received, WallTime now)
{
    if (!m_waiting)
        return std::nullopt;
    m_waiting = false;
    m_shown = {};
    ReadingRecord record;
    record.time = now;
    record.address = m_address;
    record.verdict = verdictText(received > 0 ? Verdict{Verdict::Kind::Partial, 0, received, m_answerLength}
                                              : Verdict{Verdict::Kind::NoReply});
    return record;
}

#include "exchange/answer_assembly.h"

#include "modbus/crc16.h"

#include <algorithm>

namespace {

// Address, function and two 16-bit fields before the CRC.
constexpr std::size_t kPlainRequestLength = 8;
constexpr std::int32_t kMultipleWriteEcho = 6;

// The most items one read may ask for; a device refuses more, or none.
constexpr std::uint16_t kMostRegistersRead = 125;
constexpr std::uint16_t kMostBitsRead = 2000;

bool readsBits(std::uint8_t function)
{
    return function == kReadCoils || function == kReadDiscreteInputs;
}

bool readable(std::uint8_t function, std::uint16_t count)
{
    return count != 0 && count <= (readsBits(function) ? kMostBitsRead : kMostRegistersRead);
}

// The length of the answer to a read of `count` items, one it can serve.
std::int32_t readAnswerLength(std::uint8_t function, std::uint16_t count)
{
    return lengthByByteCount(static_cast<std::uint8_t>(readsBits(function) ? (count + 7) / 8 : 2 * count));
}

} // namespace

AnswerExpectation expectationFor(std::span<const std::uint8_t> request)
{
    AnswerExpectation expectation;
    if (request.size() < 2)
        return expectation;
    expectation.address = request[0];
    expectation.function = request[1];
    const auto copyEcho = [&](std::int32_t length) {
        std::copy_n(request.begin(), length, expectation.echo.begin());
        expectation.echoLength = length;
        expectation.length = kWriteAnswerLength;
    };
    switch (expectation.function) {
    case kReadCoils:
    case kReadDiscreteInputs:
    case kReadHoldingRegisters:
    case kReadInputRegisters:
        if (request.size() == kPlainRequestLength) {
            expectation.firstItem = fieldAt(request.data(), 2);
            const std::uint16_t count = fieldAt(request.data(), 4);
            expectation.refusal = !readable(expectation.function, count);
            expectation.length =
                expectation.refusal ? kExceptionAnswerLength : readAnswerLength(expectation.function, count);
        }
        break;
    case kWriteSingleCoil:
    case kWriteSingleRegister:
        if (request.size() == kPlainRequestLength)
            copyEcho(kWriteAnswerLength);
        break;
    case kWriteMultipleCoils:
    case kWriteMultipleRegisters:
        if (request.size() > kPlainRequestLength)
            copyEcho(kMultipleWriteEcho);
        break;
    default:
        break;
    }
    return expectation;
}

AnswerAssembly::AnswerAssembly(const AnswerExpectation& expectation) : m_expectation(expectation) {}

std::uint32_t AnswerAssembly::take(const std::uint8_t* bytes, std::uint32_t count)
{
    std::uint32_t taken = 0;
    while (taken < count && !m_complete) {
        const std::uint8_t byte = bytes[taken++];
        m_frame[static_cast<std::size_t>(m_received++)] = byte;
        if (m_received == 2) {
            const std::uint8_t asked[] = {m_expectation.function};
            const AnswerLayout layout = answerLayout(byte, asked);
            const bool refused = byte == (m_expectation.function | kExceptionBit);
            if (!refused && (byte != m_expectation.function || m_expectation.refusal)) {
                m_verdict = {Verdict::Kind::Malformed};
                m_complete = true;
                break;
            }
            if (layout.source == AnswerLayout::Source::Fixed)
                m_length = layout.length;
            m_lengthUnknowable = layout.source == AnswerLayout::Source::Unknown;
        } else if (m_received == 3 && m_length == 0 && !m_lengthUnknowable) {
            m_length = lengthByByteCount(byte);
            if (m_expectation.length != 0 && m_length != m_expectation.length) {
                m_verdict = {Verdict::Kind::Malformed};
                m_complete = true;
                break;
            }
        }
        if (m_received == m_length) {
            m_verdict = judge();
            m_complete = true;
        } else if (m_lengthUnknowable && m_received == kLongestAnswerLength) {
            m_verdict = {Verdict::Kind::Malformed};
            m_complete = true;
        }
    }
    return taken;
}

Verdict AnswerAssembly::verdict() const
{
    if (m_complete)
        return m_verdict;
    if (m_received == 0)
        return {Verdict::Kind::NoReply};
    if (m_lengthUnknowable && m_received >= kShortestAnswerLength)
        return judge();
    Verdict partial{Verdict::Kind::Partial};
    partial.received = m_received;
    partial.expected = m_length != 0 ? m_length : m_expectation.length;
    return partial;
}

Verdict AnswerAssembly::judge() const
{
    const std::uint8_t* frame = m_frame.data();
    if (!frameCrcHolds(frame, m_received))
        return {Verdict::Kind::CrcError};
    if (frame[0] != m_expectation.address)
        return {Verdict::Kind::OtherAddress, frame[0]};
    if (frame[1] != m_expectation.function)
        return {Verdict::Kind::Exception, frame[2]};
    if (m_expectation.length != 0 && m_received != m_expectation.length)
        return {Verdict::Kind::Malformed};
    if (!std::equal(frame, frame + m_expectation.echoLength, m_expectation.echo.begin()))
        return {Verdict::Kind::Malformed};
    return {Verdict::Kind::Ok};
}

std::uint16_t AnswerAssembly::readValue(std::int32_t index) const
{
    return fieldAt(m_frame.data(), 3 + 2 * index);
}

SensorValues AnswerAssembly::sensorValues() const
{
    if (!m_complete || m_verdict.kind != Verdict::Kind::Ok || m_expectation.function != kReadHoldingRegisters)
        return {};
    return sensorValuesIn(m_expectation.firstItem,
                          std::span(m_frame).subspan(3, static_cast<std::size_t>(m_received - kByteCountAnswerOverhead)));
}

std::int32_t AnswerAssembly::expectedLength() const
{
    return m_expectation.length != 0 ? m_expectation.length : m_length;
}

#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "exchange/answer_assembly.h"
#include "exchange/verdict.h"
#include "modbus/mbap_frame.h"

// Judges the Modbus TCP answer to one request from the bytes the stream
// delivers, in any chunks. The MBAP header decides which bytes are the
// answer: a whole frame of another transaction (a late answer to an earlier
// request, a gateway's stray) is discarded and counted, never taken, and the
// wait goes on. Of the frame with the request's transaction id, a protocol id
// other than Modbus's or a length no frame can have is malformed; the rest
// is judged as the same message on a serial line would be, by AnswerAssembly
// given the RTU frame of its unit id and PDU with the CRC sealed: the unit
// (as the address), the function or its exception, the byte count of a read,
// the echo of a write. A PDU longer or shorter than its answer must be while
// the header's length holds it is malformed: the length is not consistent
// with what came.
class MbapAnswerJudge {
public:
    // `rtuRequest`: the request as an RTU frame, CRC included, that went out
    // as a Modbus TCP request with `transaction`.
    MbapAnswerJudge(std::span<const std::uint8_t> rtuRequest, std::uint16_t transaction);

    // Bytes read from the stream; returns how many were consumed, discarded
    // frames included. Once the verdict is known it takes none: what follows
    // is no part of this answer.
    std::uint32_t take(const std::uint8_t* bytes, std::uint32_t count);

    bool complete() const { return m_complete; }

    // The verdict of a complete answer; before that, what came so far amounts
    // to once the wait is over: no reply, or part of a frame.
    Verdict verdict() const;

    // Whole frames of another transaction discarded so far.
    std::int32_t discarded() const { return m_discarded; }

    // The answer as its RTU frame: its values, for a good read.
    const AnswerAssembly& answer() const { return m_assembly; }

private:
    void judgeFrame();

    AnswerExpectation m_expectation;
    AnswerAssembly m_assembly;
    std::uint16_t m_transaction;
    std::vector<std::uint8_t> m_frame; // the frame being read, header first
    std::optional<MbapHeader> m_header;
    bool m_complete = false;
    Verdict m_verdict;
    std::int32_t m_discarded = 0;
};

#pragma once

#include "sniff/bus_frame.h"

#include <chrono>
#include <vector>

// A request and its answer, or one of the two alone.
struct BusExchange {
    enum class Kind {
        Answered,    // `request` and `answer`
        Unanswered,  // `request` alone: its deadline passed, or the same request came again
        Unrequested, // `answer` alone: no request of its address and function was waiting
    };
    Kind kind = Kind::Answered;
    BusFrame request;
    // An answer to a read is given its request's start (and, for coils and
    // inputs, its count), which the answer does not carry.
    BusFrame answer;
    // From the request's last byte to the answer's first, as they arrived:
    // on a line read in chunks, from chunk to chunk (0 when both came in one).
    std::chrono::microseconds turnaround{0};
};

// Pairs each request with its answer: the same address and function (or the
// function's exception), the answer's first byte within the deadline of the
// request's last. A broadcast gets no answer and waits for none.
class ExchangePairer {
public:
    explicit ExchangePairer(std::chrono::microseconds deadline);

    // The next frame from the splitter; noise is no part of an exchange.
    // Returns the exchanges it completes, after those whose deadline passed
    // before it came.
    std::vector<BusExchange> take(const BusFrame& frame);

    // The requests whose deadline passed by `now`.
    std::vector<BusExchange> expire(BusTime now);

    // The end of the input: every request still waiting is unanswered.
    std::vector<BusExchange> finish();

private:
    std::chrono::microseconds m_deadline;
    std::vector<BusFrame> m_waiting; // requests, oldest first
};

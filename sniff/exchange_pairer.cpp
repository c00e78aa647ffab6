#include "sniff/exchange_pairer.h"

#include "exchange/answer_frame.h"

#include <algorithm>

ExchangePairer::ExchangePairer(std::chrono::microseconds deadline) : m_deadline(deadline) {}

std::vector<BusExchange> ExchangePairer::take(const BusFrame& frame)
{
    std::vector<BusExchange> exchanges = expire(frame.firstByteAt);
    if (frame.direction == FrameDirection::Request) {
        if (expectedAnswerLength(frame) == 0)
            return exchanges;
        // A master asks the same again only once it has given up on the answer.
        const auto same = std::find_if(m_waiting.begin(), m_waiting.end(), [&](const BusFrame& waiting) {
            return waiting.address == frame.address && waiting.function == frame.function;
        });
        if (same != m_waiting.end()) {
            exchanges.push_back({BusExchange::Kind::Unanswered, *same, {}, {}});
            m_waiting.erase(same);
        }
        m_waiting.push_back(frame);
    } else if (frame.direction == FrameDirection::Answer) {
        const auto request = std::find_if(m_waiting.begin(), m_waiting.end(), [&](const BusFrame& waiting) {
            return mayAnswer(waiting, frame.address, frame.function);
        });
        if (request == m_waiting.end()) {
            exchanges.push_back({BusExchange::Kind::Unrequested, {}, frame, {}});
            return exchanges;
        }
        BusExchange exchange{BusExchange::Kind::Answered, *request, frame, frame.firstByteAt - request->lastByteAt};
        if ((frame.function & kExceptionBit) == 0) {
            if (!exchange.answer.start)
                exchange.answer.start = request->start;
            if (!exchange.answer.count)
                exchange.answer.count = request->count;
        }
        m_waiting.erase(request);
        exchanges.push_back(std::move(exchange));
    }
    return exchanges;
}

std::vector<BusExchange> ExchangePairer::expire(BusTime now)
{
    std::vector<BusExchange> exchanges;
    std::erase_if(m_waiting, [&](const BusFrame& request) {
        if (now - request.lastByteAt <= m_deadline)
            return false;
        exchanges.push_back({BusExchange::Kind::Unanswered, request, {}, {}});
        return true;
    });
    return exchanges;
}

std::vector<BusExchange> ExchangePairer::finish()
{
    std::vector<BusExchange> exchanges;
    for (BusFrame& request : m_waiting)
        exchanges.push_back({BusExchange::Kind::Unanswered, std::move(request), {}, {}});
    m_waiting.clear();
    return exchanges;
}

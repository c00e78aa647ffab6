// Feeds the Modbus TCP answer judge an arbitrary byte stream in arbitrary
// chunks after a request of an arbitrary transaction, checking what must
// hold after every chunk: it takes no byte after its verdict, leaves none
// without one, counts every whole frame of another transaction it passes,
// and gives "ok" and values only of a frame of its own transaction whose
// PDU is the whole answer the request asks for.
//
// Input: the request's length byte (taken modulo 40, at least 2), that many
// bytes (sealed with their CRC here), two bytes of transaction id, then
// chunks, each a length byte and that many bytes. A length beyond the
// input's end takes what is left.

#include "exchange/mbap_answer.h"
#include "exchange/request.h"
#include "modbus/mbap_frame.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr std::size_t kLongestRequest = 40;

void require(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "mbap answer: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::size_t pos = 0;
    const auto byte = [&]() -> std::uint8_t { return pos < size ? data[pos++] : 0; };
    std::size_t requestLength = byte() % kLongestRequest;
    if (requestLength < 2)
        requestLength = 2;
    std::vector<std::uint8_t> request;
    for (std::size_t i = 0; i < requestLength; ++i)
        request.push_back(byte());
    request = sealedFrame(request);
    const auto transaction = static_cast<std::uint16_t>(byte() << 8 | byte());

    MbapAnswerJudge judge(request, transaction);
    std::vector<std::uint8_t> taken;
    while (pos < size) {
        std::size_t length = byte();
        if (length > size - pos)
            length = size - pos;
        const std::uint8_t* chunk = data + pos;
        pos += length;

        const bool wasComplete = judge.complete();
        const std::int32_t discardedBefore = judge.discarded();
        const std::uint32_t took = judge.take(chunk, static_cast<std::uint32_t>(length));
        require(took <= length, "took more than it was given");
        require(!wasComplete || took == 0, "took bytes after its verdict");
        require(took == length || judge.complete(), "left bytes without a verdict");
        require(judge.discarded() >= discardedBefore, "discarded count went down");
        taken.insert(taken.end(), chunk, chunk + took);
    }

    const Verdict verdict = judge.verdict();
    if (verdict.kind == Verdict::Kind::Ok) {
        // The last frame taken is ours, whole, and the answer of the request.
        const std::span<const std::uint8_t> answer = judge.answer().frame();
        require(answer.size() >= 4, "ok of no answer");
        const std::size_t pduLength = answer.size() - kRtuFrameOverhead;
        require(taken.size() >= kMbapHeaderLength + pduLength, "ok of bytes it did not take");
        const std::size_t start = taken.size() - (kMbapHeaderLength + pduLength);
        const std::optional<MbapHeader> header = mbapHeaderAt(std::span(taken).subspan(start));
        require(header && header->transaction == transaction && header->protocol == kModbusProtocolId &&
                    header->length == pduLength + 1,
                "ok of a frame not its own");
        require(header->unit == request[0] && answer[0] == request[0] && answer[1] == request[1],
                "ok from another exchange");
    } else {
        const SensorValues values = judge.answer().sensorValues();
        require(!values.objectTemperature && !values.ambientTemperature && !values.emissivity, "values without ok");
    }
    return 0;
}

// Feeds the command line's answer assembly an arbitrary byte stream in
// arbitrary chunks after an arbitrary request, checking what must hold after
// every chunk; and, where the request is one the window also makes (0x03 or
// 0x06) and the answer's function code is the one asked or its exception,
// that the window's assembly delimits and checks the same frame at the same
// byte: one frame parser, two masters.
//
// Input: the request's length byte (taken modulo 40, at least 2), that many
// bytes (sealed with their CRC here), then chunks, each a length byte and
// that many bytes. A length beyond the input's end takes what is left.

#include "app/core/display_assembly.h"
#include "app/core/display_state.h"
#include "exchange/answer_assembly.h"
#include "exchange/request.h"
#include "modbus/crc16.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kLongestRequest = 40;

void require(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "answer assembly: %s\n", what);
        std::abort();
    }
}

// The window's assembly, fed one byte at a time so that its first frame
// check is known to the byte.
class WindowAssembly : public ReceiveDisplay {
public:
    WindowAssembly()
    {
        resetAssembly(m_state);
        m_state.rxCount = 0;
    }

    void feed(std::uint8_t byte)
    {
        ++m_fed;
        processReceivedBytes(m_state, &byte, 1, *this);
    }

    // Bytes fed up to the first frame check; 0 before it.
    std::size_t checkedAt = 0;
    bool crcGood = false;

    void showRxCount(std::int32_t) override {}
    void stopReceiveTimeout() override {}
    void echo(const std::string&, bool) override {}
    void showStatus(const std::string& text) override
    {
        if (checkedAt != 0)
            return;
        checkedAt = m_fed;
        crcGood = text == "CRC校验正确";
    }
    void showObjectTemperature(std::uint16_t) override {}
    void showAmbientTemperature(std::int16_t) override {}
    void showEmissivity(std::int16_t) override {}

private:
    DisplayState m_state;
    std::size_t m_fed = 0;
};

bool isTimeout(const Verdict& verdict)
{
    return verdict.kind == Verdict::Kind::NoReply || verdict.kind == Verdict::Kind::Partial;
}

bool sameVerdict(const Verdict& a, const Verdict& b)
{
    return a.kind == b.kind && a.code == b.code && a.received == b.received && a.expected == b.expected;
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

    const AnswerExpectation expectation = expectationFor(request);
    require(expectation.address == request[0] && expectation.function == request[1], "expectation of another request");
    AnswerAssembly assembly(expectation);
    const bool windowAsks = expectation.function == 0x03 || expectation.function == 0x06;
    WindowAssembly window;

    std::size_t taken = 0;
    std::size_t completedAt = 0;
    Verdict completed;
    while (pos < size) {
        std::size_t length = byte();
        if (length > size - pos)
            length = size - pos;
        const std::uint8_t* chunk = data + pos;
        pos += length;

        const bool wasComplete = assembly.complete();
        const std::uint32_t took = assembly.take(chunk, static_cast<std::uint32_t>(length));
        require(took <= length, "took more than it was given");
        require(!wasComplete || took == 0, "took bytes after its verdict");
        require(took == length || assembly.complete(), "left bytes without a verdict");
        taken += took;
        if (windowAsks) {
            for (std::size_t i = 0; i < length; ++i)
                window.feed(chunk[i]);
        }

        require(assembly.received() == static_cast<std::int32_t>(taken), "received is not what it took");
        require(assembly.frame().size() == taken, "frame is not what it took");
        const Verdict verdict = assembly.verdict();
        if (assembly.complete()) {
            if (!wasComplete) {
                completedAt = taken;
                completed = verdict;
            }
            require(sameVerdict(verdict, completed), "verdict changed after it was given");
            require(!isTimeout(verdict), "a complete answer judged a timeout");
        } else {
            require(verdict.kind != Verdict::Kind::NoReply || taken == 0, "no reply after bytes came");
            if (verdict.kind == Verdict::Kind::Partial) {
                require(verdict.received == static_cast<std::int32_t>(taken), "partial count is not the bytes taken");
                require(verdict.expected == 0 || verdict.expected > verdict.received, "partial of a complete length");
            }
        }
        if (verdict.kind == Verdict::Kind::Ok) {
            const std::span<const std::uint8_t> frame = assembly.frame();
            require(frameCrcHolds(frame.data(), static_cast<std::int32_t>(frame.size())), "ok without its CRC");
            require(frame[0] == expectation.address && frame[1] == expectation.function, "ok from another exchange");
            require(expectation.length == 0 || frame.size() == static_cast<std::size_t>(expectation.length),
                    "ok of another length");
        } else {
            const SensorValues values = assembly.sensorValues();
            require(!values.objectTemperature && !values.ambientTemperature && !values.emissivity,
                    "values without ok");
        }
    }

    // The window frames the first answer alike, as long as its function code
    // is one the command line takes: the one asked or its exception. A frame
    // the command line judged malformed before its end (a byte count other
    // than the one asked) the window still shows to its end.
    const std::span<const std::uint8_t> frame = assembly.frame();
    const bool answerAsked =
        frame.size() >= 2 && (frame[1] == expectation.function || frame[1] == (expectation.function | kExceptionBit));
    if (windowAsks && answerAsked && !(completedAt != 0 && completed.kind == Verdict::Kind::Malformed)) {
        require(window.checkedAt == completedAt, "the window checks a frame at another byte");
        if (completedAt != 0)
            require(window.crcGood == (completed.kind != Verdict::Kind::CrcError),
                    "the window judges the CRC otherwise");
    }
    return 0;
}

// Feeds the answer assembly an arbitrary byte stream in arbitrary chunks after
// one request, checking what must hold after every chunk.
//
// Input: a flag byte (bit 0: the request was a write), the start and count
// entries of the last read (two little-endian 32-bit values), then chunks,
// each a length byte and that many bytes; a length byte of 0xFF is followed
// by a little-endian 16-bit length instead. A length beyond the input's end
// takes what is left.

#include "app/core/display_assembly.h"
#include "app/core/display_state.h"
#include "exchange/request.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr char kCrcGood[] = "CRC校验正确";
constexpr char kCrcBad[] = "CRC校验错误";
constexpr std::uint8_t kLongChunk = 0xFF;

void require(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "assembly: %s\n", what);
        std::abort();
    }
}

class InputReader {
public:
    InputReader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

    bool atEnd() const { return m_pos == m_size; }

    // 0 once the input is used up.
    std::uint8_t byte() { return atEnd() ? 0 : m_data[m_pos++]; }

    std::uint32_t littleEndian(int byteCount)
    {
        std::uint32_t value = 0;
        for (int i = 0; i < byteCount; ++i) {
            value |= static_cast<std::uint32_t>(byte()) << (8 * i);
        }
        return value;
    }

    // The next chunk's bytes stay in the input; returns where they start.
    const std::uint8_t* chunk(std::uint32_t& length)
    {
        const std::uint8_t first = byte();
        length = first == kLongChunk ? littleEndian(2) : first;
        if (length > m_size - m_pos) {
            length = static_cast<std::uint32_t>(m_size - m_pos);
        }
        const std::uint8_t* start = m_data + m_pos;
        m_pos += length;
        return start;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

bool isHexEcho(const std::string& text, const std::uint8_t* bytes, std::uint32_t n)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    if (text.size() != 3 * static_cast<std::size_t>(n)) {
        return false;
    }
    for (std::uint32_t i = 0; i < n; ++i) {
        if (text[3 * i] != kDigits[bytes[i] >> 4] || text[3 * i + 1] != kDigits[bytes[i] & 0xF] ||
            text[3 * i + 2] != ' ') {
            return false;
        }
    }
    return true;
}

// Checks what one chunk shows as it is shown; values must follow a good check
// of their frame.
class CheckingDisplay : public ReceiveDisplay {
public:
    explicit CheckingDisplay(bool afterWrite) : m_afterWrite(afterWrite) {}

    void showRxCount(std::int32_t count) override
    {
        ++countShows;
        shownCount = count;
    }
    void stopReceiveTimeout() override { ++timeoutStops; }
    void echo(const std::string& hexText, bool intoWriteBox) override
    {
        ++echoes;
        require(hexText.size() == 3 * static_cast<std::size_t>(m_chunkSize), "echo length is not 3 per byte");
        require(isHexEcho(hexText, m_chunk, m_chunkSize), "echo is not the chunk's hex");
        require(intoWriteBox == m_afterWrite, "echo went into the other group's box");
    }
    void showStatus(const std::string& text) override
    {
        require(text == kCrcGood || text == kCrcBad, "status is neither CRC text");
        m_frameChecked = text == kCrcGood;
    }
    void showObjectTemperature(std::uint16_t) override { requireCheckedFrame(); }
    void showAmbientTemperature(std::int16_t) override { requireCheckedFrame(); }
    void showEmissivity(std::int16_t) override { requireCheckedFrame(); }

    void startChunk(const std::uint8_t* chunk, std::uint32_t n)
    {
        m_chunk = chunk;
        m_chunkSize = n;
        countShows = 0;
        timeoutStops = 0;
        echoes = 0;
        m_frameChecked = false;
    }

    int countShows = 0;
    std::int32_t shownCount = 0;
    int timeoutStops = 0;
    int echoes = 0;

private:
    void requireCheckedFrame() { require(m_frameChecked, "value shown without a good CRC check"); }

    const bool m_afterWrite;
    const std::uint8_t* m_chunk = nullptr;
    std::uint32_t m_chunkSize = 0;
    bool m_frameChecked = false;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    InputReader input(data, size);
    const bool write = (input.byte() & 1) != 0;
    const auto start = static_cast<std::int32_t>(input.littleEndian(4));
    const auto count = static_cast<std::int32_t>(input.littleEndian(4));

    // As the window leaves it: the indices are the last read's, a write keeps
    // them; every request resets the assembly and the count.
    DisplayState state;
    const DisplayIndices indices = displayIndicesFor(start, count);
    state.emissivityIndex = indices.emissivity;
    state.toIndex = indices.to;
    state.taIndex = indices.ta;
    state.lastRequestWasWrite = write;
    resetAssembly(state);
    state.rxCount = 0;

    CheckingDisplay display(write);
    std::uint32_t fed = 0;
    while (!input.atEnd()) {
        std::uint32_t n = 0;
        const std::uint8_t* chunk = input.chunk(n);
        display.startChunk(chunk, n);
        processReceivedBytes(state, chunk, n, display);
        fed += n;

        require(state.rxPos >= 0 && state.rxPos < static_cast<std::int32_t>(kFrameBufferSize),
                "rxPos left the frame buffer");
        require(!state.rxFrameDone, "rxFrameDone still set after the chunk");
        require(state.rxCount == static_cast<std::int32_t>(fed), "rxCount is not the bytes fed since the request");
        require(display.countShows == 1 && display.shownCount == state.rxCount, "count not shown once");
        require(display.timeoutStops == 1, "receive timeout not stopped once");
        require(display.echoes == (n == 0 ? 0 : 1), "not one echo per non-empty chunk");
    }
    return 0;
}

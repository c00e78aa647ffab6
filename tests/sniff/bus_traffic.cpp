#include "bus_traffic.h"

#include "exchange/answer_frame.h"
#include "exchange/request.h"

namespace {

void putField(Bytes& frame, std::uint16_t value)
{
    frame.push_back(static_cast<std::uint8_t>(value >> 8));
    frame.push_back(static_cast<std::uint8_t>(value));
}

} // namespace

std::vector<TimedByte> onTheLine(const std::vector<TrafficItem>& items, const LineSettings& line, BusTime start)
{
    std::vector<TimedByte> bytes;
    const auto character = lineTime(1, line);
    BusTime at = start;
    for (const TrafficItem& item : items) {
        for (const std::uint8_t value : item.bytes) {
            at += character;
            bytes.push_back({value, at});
        }
        at += item.silenceAfter;
    }
    return bytes;
}

std::vector<Chunk> inChunks(const std::vector<TimedByte>& line, std::chrono::microseconds period)
{
    std::vector<Chunk> chunks;
    for (const TimedByte& byte : line) {
        // Passed on at the first tick at or after it came.
        const BusTime tick = (byte.at + period - std::chrono::microseconds(1)) / period * period;
        if (chunks.empty() || chunks.back().at != tick)
            chunks.push_back({tick, {}});
        chunks.back().bytes.push_back(byte.value);
    }
    return chunks;
}

std::vector<Chunk> byteByByte(const std::vector<TimedByte>& line)
{
    std::vector<Chunk> chunks;
    for (const TimedByte& byte : line)
        chunks.push_back({byte.at, {byte.value}});
    return chunks;
}

Bytes readRequest(std::uint8_t address, std::uint8_t function, std::uint16_t start, std::uint16_t count)
{
    Bytes frame{address, function};
    putField(frame, start);
    putField(frame, count);
    return sealedFrame(frame);
}

Bytes registersAnswer(std::uint8_t address, std::uint8_t function, const std::vector<std::uint16_t>& registers)
{
    Bytes frame{address, function, static_cast<std::uint8_t>(2 * registers.size())};
    for (const std::uint16_t value : registers)
        putField(frame, value);
    return sealedFrame(frame);
}

Bytes bitsAnswer(std::uint8_t address, std::uint8_t function, const Bytes& bits)
{
    Bytes frame{address, function, static_cast<std::uint8_t>(bits.size())};
    frame.insert(frame.end(), bits.begin(), bits.end());
    return sealedFrame(frame);
}

Bytes exceptionAnswer(std::uint8_t address, std::uint8_t function, std::uint8_t code)
{
    return sealedFrame({address, static_cast<std::uint8_t>(function | kExceptionBit), code});
}

Bytes writeSingle(std::uint8_t address, std::uint8_t function, std::uint16_t target, std::uint16_t value)
{
    Bytes frame{address, function};
    putField(frame, target);
    putField(frame, value);
    return sealedFrame(frame);
}

Bytes writeRegistersRequest(std::uint8_t address, std::uint16_t start, const std::vector<std::uint16_t>& values)
{
    Bytes frame{address, kWriteMultipleRegisters};
    putField(frame, start);
    putField(frame, static_cast<std::uint16_t>(values.size()));
    frame.push_back(static_cast<std::uint8_t>(2 * values.size()));
    for (const std::uint16_t value : values)
        putField(frame, value);
    return sealedFrame(frame);
}

Bytes writeCoilsRequest(std::uint8_t address, std::uint16_t start, std::uint16_t count, const Bytes& bits)
{
    Bytes frame{address, kWriteMultipleCoils};
    putField(frame, start);
    putField(frame, count);
    frame.push_back(static_cast<std::uint8_t>(bits.size()));
    frame.insert(frame.end(), bits.begin(), bits.end());
    return sealedFrame(frame);
}

Bytes writeSeveralAnswer(std::uint8_t address, std::uint8_t function, std::uint16_t start, std::uint16_t count)
{
    Bytes frame{address, function};
    putField(frame, start);
    putField(frame, count);
    return sealedFrame(frame);
}

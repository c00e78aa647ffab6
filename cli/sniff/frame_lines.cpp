#include "cli/sniff/frame_lines.h"

#include "exchange/answer_frame.h"
#include "exchange/verdict.h"
#include "record/reading_formats.h"

#include <cstdio>

namespace {

const char* directionName(FrameDirection direction)
{
    switch (direction) {
    case FrameDirection::Request:
        return "request";
    case FrameDirection::Answer:
        return "answer";
    case FrameDirection::Noise:
        break;
    }
    return "noise";
}

// An answer to a read of registers carries values; every other frame is
// shown as its bytes.
bool carriesRegisters(const BusFrame& frame)
{
    return frame.direction == FrameDirection::Answer &&
           (frame.function == kReadHoldingRegisters || frame.function == kReadInputRegisters);
}

// The fields that are numbers, as text; empty where the frame has none.
struct Fields {
    std::string address;
    std::string function;
    std::string start;
    std::string count;
    std::string exception;
    std::string turnaround;
};

Fields fieldsOf(const SniffedFrame& sniffed)
{
    const BusFrame& frame = sniffed.frame;
    Fields fields;
    if (frame.direction == FrameDirection::Noise) {
        fields.count = std::to_string(frame.bytes.size());
        return fields;
    }
    fields.address = std::to_string(frame.address);
    fields.function = std::to_string(frame.function);
    if (frame.start)
        fields.start = std::to_string(*frame.start);
    if (frame.count)
        fields.count = std::to_string(*frame.count);
    else if (carriesRegisters(frame))
        fields.count = std::to_string(frame.registers.size());
    if (frame.exceptionCode)
        fields.exception = std::to_string(*frame.exceptionCode);
    if (sniffed.turnaround)
        fields.turnaround = millisecondsText(*sniffed.turnaround);
    return fields;
}

// "01 03 00 00 00 05 85 C9"
std::string hexBytes(const std::vector<std::uint8_t>& bytes)
{
    std::string text;
    for (const std::uint8_t byte : bytes) {
        char pair[4];
        std::snprintf(pair, sizeof pair, text.empty() ? "%02X" : " %02X", byte);
        text += pair;
    }
    return text;
}

std::string registerList(const std::vector<std::uint16_t>& registers, const char* separator)
{
    std::string text;
    for (const std::uint16_t value : registers) {
        if (!text.empty())
            text += separator;
        text += std::to_string(value);
    }
    return text;
}

std::string jsonNumber(const std::string& text)
{
    return text.empty() ? "null" : text;
}

} // namespace

const std::string& frameCsvHeader()
{
    static const std::string header =
        "time,direction,address,function,start,count,exception,registers,bytes,turnaround_ms";
    return header;
}

std::string frameCsvLine(const SniffedFrame& sniffed)
{
    const BusFrame& frame = sniffed.frame;
    const Fields fields = fieldsOf(sniffed);
    const bool registers = carriesRegisters(frame);
    return isoLocalTime(sniffed.time) + ',' + directionName(frame.direction) + ',' + fields.address + ',' +
           fields.function + ',' + fields.start + ',' + fields.count + ',' + fields.exception + ',' +
           (registers ? registerList(frame.registers, " ") : std::string()) + ',' +
           (registers ? std::string() : hexBytes(frame.bytes)) + ',' + fields.turnaround;
}

std::string frameJsonLine(const SniffedFrame& sniffed)
{
    const BusFrame& frame = sniffed.frame;
    const Fields fields = fieldsOf(sniffed);
    std::string line = "{\"time\":" + jsonString(isoLocalTime(sniffed.time)) + ",\"direction\":\"" +
                       directionName(frame.direction) + "\",\"address\":" + jsonNumber(fields.address) +
                       ",\"function\":" + jsonNumber(fields.function) + ",\"start\":" + jsonNumber(fields.start) +
                       ",\"count\":" + jsonNumber(fields.count);
    if (!fields.exception.empty())
        line += ",\"exception\":" + fields.exception;
    if (carriesRegisters(frame))
        line += ",\"registers\":[" + registerList(frame.registers, ",") + ']';
    else
        line += ",\"bytes\":" + jsonString(hexBytes(frame.bytes));
    if (frame.direction == FrameDirection::Answer)
        line += ",\"turnaround_ms\":" + jsonNumber(fields.turnaround);
    return line + '}';
}

std::string frameTextLine(const SniffedFrame& sniffed)
{
    const BusFrame& frame = sniffed.frame;
    std::string line = isoLocalTime(sniffed.time) + "  " + directionName(frame.direction);
    if (frame.direction == FrameDirection::Noise) {
        const std::size_t count = frame.bytes.size();
        return line + "  " + std::to_string(count) + (count == 1 ? " byte  " : " bytes  ") + hexBytes(frame.bytes);
    }
    char function[8];
    std::snprintf(function, sizeof function, "0x%02X", frame.function);
    line += "  address " + std::to_string(frame.address) + "  function " + function;
    if (frame.start)
        line += "  start " + std::to_string(*frame.start);
    if (frame.count)
        line += "  count " + std::to_string(*frame.count);
    if (frame.exceptionCode)
        line +=
            "  exception " + std::to_string(*frame.exceptionCode) + " (" + exceptionName(*frame.exceptionCode) + ')';
    if (carriesRegisters(frame))
        line += "  registers " + registerList(frame.registers, " ");
    else
        line += "  bytes " + hexBytes(frame.bytes);
    if (sniffed.turnaround)
        line += "  " + durationText(*sniffed.turnaround);
    return line;
}

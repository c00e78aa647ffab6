#pragma once

#include <cstdint>
#include <span>

// How a Modbus RTU answer frame is laid out: where its length comes from.
// Every assembly of answers (the window's and the command line's) delimits
// frames by these rules alone, and checks them with modbus/crc16.h.

// Function codes whose answers have a known layout.
constexpr std::uint8_t kReadCoils = 0x01;
constexpr std::uint8_t kReadDiscreteInputs = 0x02;
constexpr std::uint8_t kReadHoldingRegisters = 0x03;
constexpr std::uint8_t kReadInputRegisters = 0x04;
constexpr std::uint8_t kWriteSingleCoil = 0x05;
constexpr std::uint8_t kWriteSingleRegister = 0x06;
constexpr std::uint8_t kWriteMultipleCoils = 0x0F;
constexpr std::uint8_t kWriteMultipleRegisters = 0x10;

constexpr std::uint8_t kExceptionBit = 0x80;
constexpr std::int32_t kExceptionAnswerLength = 5;
// Writes of one coil or register, and of several, answer with 8 bytes.
constexpr std::int32_t kWriteAnswerLength = 8;
// Address, function and byte count before the data, the CRC after it.
constexpr std::int32_t kByteCountAnswerOverhead = 5;
// Address, function and CRC: no answer is shorter.
constexpr std::int32_t kShortestAnswerLength = 4;
// The longest frame Modbus RTU allows.
constexpr std::int32_t kLongestAnswerLength = 256;

struct AnswerLayout {
    enum class Source {
        Unknown,   // the function code does not tell the length
        Fixed,     // `length` bytes
        ByteCount, // the third byte counts the data bytes that follow it
    };
    Source source = Source::Unknown;
    std::int32_t length = 0;
};

// The layout of an answer whose second byte is `function`, to a master that
// asks for the functions in `asked`: an asked read (0x01 to 0x04) counts its
// bytes, an asked write (0x05, 0x06, 0x0F, 0x10) is 8 bytes long, the
// exception to an asked function 5 bytes; any other code has no known length.
AnswerLayout answerLayout(std::uint8_t function, std::span<const std::uint8_t> asked);

// The length of an answer whose byte count is `byteCount`.
constexpr std::int32_t lengthByByteCount(std::uint8_t byteCount)
{
    return byteCount + kByteCountAnswerOverhead;
}

// The 16-bit field whose high byte is at `frame[highIndex]`.
constexpr std::uint16_t fieldAt(const std::uint8_t* frame, std::int32_t highIndex)
{
    return static_cast<std::uint16_t>(frame[highIndex] << 8 | frame[highIndex + 1]);
}

#include "exchange/request.h"

#include "exchange/answer_frame.h"

namespace {

std::vector<std::uint8_t> twoFieldRequest(std::uint8_t address, std::uint8_t function, std::uint16_t first,
                                          std::uint16_t second)
{
    return sealedFrame({address, function, static_cast<std::uint8_t>(first >> 8), static_cast<std::uint8_t>(first),
                        static_cast<std::uint8_t>(second >> 8), static_cast<std::uint8_t>(second)});
}

} // namespace

std::vector<std::uint8_t> readRegistersRequest(std::uint8_t address, std::uint16_t start, std::uint16_t count)
{
    return twoFieldRequest(address, kReadHoldingRegisters, start, count);
}

std::vector<std::uint8_t> writeRegisterRequest(std::uint8_t address, std::uint16_t registerNumber, std::uint16_t value)
{
    return twoFieldRequest(address, kWriteSingleRegister, registerNumber, value);
}

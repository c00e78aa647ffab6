#include "modbus/crc16.h"

std::uint16_t modbusCrc16(const std::uint8_t* data, std::uint32_t count)
{
    // Bit by bit rather than by table: frames are at most a few hundred bytes.
    std::uint16_t crc = 0xFFFF;
    for (std::uint32_t i = 0; i < count; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            if (crc & 1u)
                crc = static_cast<std::uint16_t>((crc >> 1) ^ 0xA001u);
            else
                crc = static_cast<std::uint16_t>(crc >> 1);
        }
    }
    return crc;
}

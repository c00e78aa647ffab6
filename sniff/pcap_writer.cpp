#include "sniff/pcap_writer.h"

#include <cerrno>
#include <cstring>

namespace {

constexpr std::uint32_t kMagicMicroseconds = 0xA1B2C3D4;
constexpr std::uint16_t kVersionMajor = 2;
constexpr std::uint16_t kVersionMinor = 4;
// Longer than any Modbus RTU frame (256 bytes): no packet is cut.
constexpr std::uint32_t kSnapLength = 65535;
constexpr std::int64_t kMicrosecondsPerSecond = 1'000'000;

// Little-endian whatever the machine: the magic number, written the same
// way, tells readers the order.
void putLittle(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

} // namespace

PcapWriter::~PcapWriter()
{
    std::string ignored;
    close(ignored);
}

bool PcapWriter::open(const std::string& path, std::string& error)
{
    std::string ignored;
    close(ignored);
    m_file = std::fopen(path.c_str(), "wb");
    if (m_file == nullptr) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    m_path = path;
    std::vector<std::uint8_t> header;
    putLittle(header, kMagicMicroseconds, 4);
    putLittle(header, kVersionMajor, 2);
    putLittle(header, kVersionMinor, 2);
    putLittle(header, 0, 4); // time zone: stamps are UTC
    putLittle(header, 0, 4); // accuracy of the stamps, unused by convention
    putLittle(header, kSnapLength, 4);
    putLittle(header, kLinkTypeUser0, 4);
    return put(header, error);
}

bool PcapWriter::write(const BusFrame& frame, std::string& error)
{
    if (frame.direction == FrameDirection::Noise)
        return true;
    if (m_file == nullptr) {
        error = "no pcap file is open";
        return false;
    }
    const std::int64_t micros = frame.firstByteAt.count();
    const auto length = static_cast<std::uint32_t>(frame.bytes.size());
    std::vector<std::uint8_t> packet;
    putLittle(packet, static_cast<std::uint32_t>(micros / kMicrosecondsPerSecond), 4);
    putLittle(packet, static_cast<std::uint32_t>(micros % kMicrosecondsPerSecond), 4);
    putLittle(packet, length, 4); // the bytes in the file
    putLittle(packet, length, 4); // the bytes on the wire
    packet.insert(packet.end(), frame.bytes.begin(), frame.bytes.end());
    return put(packet, error);
}

bool PcapWriter::put(const std::vector<std::uint8_t>& bytes, std::string& error)
{
    if (std::fwrite(bytes.data(), 1, bytes.size(), m_file) != bytes.size() || std::fflush(m_file) != 0) {
        error = m_path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool PcapWriter::close(std::string& error)
{
    if (m_file == nullptr)
        return true;
    const bool closed = std::fclose(m_file) == 0;
    if (!closed)
        error = m_path + ": " + std::strerror(errno);
    m_file = nullptr;
    return closed;
}

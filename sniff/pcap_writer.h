#pragma once

#include "sniff/bus_frame.h"

#include <cstdio>
#include <string>

// Writes frames to a pcap file that packet analysers read: one packet a
// frame, as it was on the wire with its CRC, time-stamped to the
// microsecond with its first byte's time (BusTime from the Unix epoch). Noise
// is no frame and is not written. The link type is USER0 (147), which pcap
// leaves to the user: tshark decodes it as Modbus RTU when told so,
//     tshark -r FILE -o 'uat:user_dlts:"User 0 (DLT=147)","mbrtu","0","","0",""'
// Each packet is handed to the system as it is written, so that a reader
// of the growing file sees it.
class PcapWriter {
public:
    static constexpr std::uint32_t kLinkTypeUser0 = 147;

    PcapWriter() = default;
    ~PcapWriter();

    PcapWriter(const PcapWriter&) = delete;
    PcapWriter& operator=(const PcapWriter&) = delete;

    // Creates (or empties) the file and writes the file header. False with
    // `error` set ("PATH: why") when it cannot.
    bool open(const std::string& path, std::string& error);

    // False with `error` set when the packet could not be written whole.
    bool write(const BusFrame& frame, std::string& error);

    // False with `error` set when what was written could not be flushed.
    bool close(std::string& error);

private:
    bool put(const std::vector<std::uint8_t>& bytes, std::string& error);

    std::FILE* m_file = nullptr;
    std::string m_path;
};

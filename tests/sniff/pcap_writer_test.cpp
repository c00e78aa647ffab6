// The pcap writer: its packets are the frames, stamped to the microsecond,
// and tshark, a real peer started in a scratch folder, decodes every one as
// Modbus RTU with nothing malformed.

#include "sniff/pcap_writer.h"

#include "bus_traffic.h"
#include "exchange/answer_frame.h"
#include "sniff/bus_splitter.h"
#include "tests/support/child_process.h"
#include "tests/support/scratch_folder.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using namespace std::chrono_literals;

// How tshark is told that link type USER0 carries Modbus RTU.
const char* const kUserLinkOption = R"opt(uat:user_dlts:"User 0 (DLT=147)","mbrtu","0","","0","")opt";

std::uint32_t littleAt(const std::string& file, std::size_t offset)
{
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | static_cast<std::uint8_t>(file[offset + static_cast<std::size_t>(i)]);
    return value;
}

TEST(PcapWriter, WritesOnePacketAFrameWithItsTimeAndNoNoise)
{
    ScratchFolder folder;
    ASSERT_TRUE(folder.made());
    const std::string path = folder.file("bus.pcap");
    PcapWriter writer;
    std::string error;
    ASSERT_TRUE(writer.open(path, error)) << error;
    const Bytes request = readRequest(1, kReadHoldingRegisters, 0, 5);
    ASSERT_TRUE(writer.write(decodedFrame(FrameDirection::Noise, Bytes{0xFF, 0x00}, BusTime(1s), BusTime(1s)), error));
    ASSERT_TRUE(writer.write(decodedFrame(FrameDirection::Request, request, BusTime(1'700'000'000'123'456us),
                                          BusTime(1'700'000'000'130'000us)),
                             error))
        << error;
    ASSERT_TRUE(writer.close(error)) << error;

    const std::string file = fileContents(path);
    ASSERT_EQ(file.size(), 24u + 16u + request.size());
    EXPECT_EQ(littleAt(file, 0), 0xA1B2C3D4u);
    EXPECT_EQ(littleAt(file, 20), 147u);
    EXPECT_EQ(littleAt(file, 24), 1'700'000'000u);
    EXPECT_EQ(littleAt(file, 28), 123'456u);
    EXPECT_EQ(littleAt(file, 32), request.size());
    EXPECT_EQ(littleAt(file, 36), request.size());
    EXPECT_EQ(file.substr(40), std::string(request.begin(), request.end()));
}

TEST(PcapWriter, RefusesAFileItCannotMake)
{
    PcapWriter writer;
    std::string error;
    EXPECT_FALSE(writer.open("/nonexistent-folder/bus.pcap", error));
    EXPECT_NE(error.find("/nonexistent-folder/bus.pcap: "), std::string::npos) << error;
}

// Everything the splitter gives of a bus with reads, writes of every kind,
// exceptions and noise, in 16 ms chunks, as tshark reads it back.
TEST(PcapWriter, TsharkDecodesEveryFrameAsModbusRtu)
{
    ScratchFolder folder;
    ASSERT_TRUE(folder.made());
    const LineSettings line{19200, Parity::None, 2};
    const auto gap = frameGap(line);
    const std::vector<TrafficItem> traffic{
        {FrameDirection::Request, readRequest(1, kReadHoldingRegisters, 0, 5), gap},
        {FrameDirection::Answer, registersAnswer(1, kReadHoldingRegisters, {0, 0, 95, 2534, 2200}), gap},
        {FrameDirection::Noise, {0xFF, 0x00}, gap},
        {FrameDirection::Request, readRequest(1, kReadHoldingRegisters, 0, 200), gap},
        {FrameDirection::Answer, exceptionAnswer(1, kReadHoldingRegisters, 2), gap},
        {FrameDirection::Request, writeSingle(1, kWriteSingleRegister, 2, 96), gap},
        {FrameDirection::Answer, writeSingle(1, kWriteSingleRegister, 2, 96), gap},
        {FrameDirection::Request, writeRegistersRequest(2, 0, {1, 2, 3}), gap},
        {FrameDirection::Answer, writeSeveralAnswer(2, kWriteMultipleRegisters, 0, 3), gap},
        {FrameDirection::Request, writeCoilsRequest(3, 16, 10, {0xCD, 0x01}), gap},
        {FrameDirection::Answer, writeSeveralAnswer(3, kWriteMultipleCoils, 16, 10), gap},
        {FrameDirection::Request, readRequest(3, kReadCoils, 16, 10), gap},
        {FrameDirection::Answer, bitsAnswer(3, kReadCoils, {0xCD, 0x01}), gap},
        {FrameDirection::Request, readRequest(4, kReadInputRegisters, 8, 2), gap},
        {FrameDirection::Answer, registersAnswer(4, kReadInputRegisters, {0x1234, 0xFFFF}), gap},
    };
    std::size_t frameCount = 0;
    for (const TrafficItem& item : traffic)
        frameCount += item.direction == FrameDirection::Noise ? 0 : 1;

    const std::string path = folder.file("bus.pcap");
    PcapWriter writer;
    std::string error;
    ASSERT_TRUE(writer.open(path, error)) << error;
    BusSplitter splitter(SplitterSettings{line});
    std::size_t written = 0;
    const auto write = [&](const std::vector<BusFrame>& frames) {
        for (const BusFrame& frame : frames) {
            ASSERT_TRUE(writer.write(frame, error)) << error;
            written += frame.direction == FrameDirection::Noise ? 0 : 1;
        }
    };
    for (const Chunk& chunk : inChunks(onTheLine(traffic, line, BusTime(1'700'000'000s)), 16ms))
        write(splitter.feed(chunk.bytes, chunk.at));
    write(splitter.finish());
    ASSERT_TRUE(writer.close(error)) << error;
    ASSERT_EQ(written, frameCount);

    // Its own home, so that no profile of the user's changes how it decodes.
    ChildProcess tshark({"env", "HOME=" + folder.file("home"), "tshark", "-r", path, "-o", kUserLinkOption, "-T",
                         "fields", "-e", "frame.protocols", "-e", "_ws.malformed", "-e", "_ws.expert.severity"});
    ASSERT_TRUE(tshark.started());
    const ProcessResult result = tshark.finish(30s);
    ASSERT_EQ(result.status, 0) << "tshark (scripts/test.sh installs it): " << result.err;
    std::istringstream lines(result.out);
    std::string packet;
    std::size_t decoded = 0;
    while (std::getline(lines, packet)) {
        ++decoded;
        EXPECT_EQ(packet, "user_dlt:mbrtu:modbus\t\t") << "packet " << decoded << " is not whole Modbus RTU";
    }
    EXPECT_EQ(decoded, frameCount) << result.out;
}

} // namespace

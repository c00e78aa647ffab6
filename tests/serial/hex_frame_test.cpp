#include "link_fixture.h"

#include <array>
#include <stdexcept>
#include <string>

namespace {

struct FrameCase {
    const char* name;
    std::string text;
    std::vector<std::uint8_t> wire;
    std::uint16_t crc;
};

class SendHexFrame : public SerialLinkTest, public testing::WithParamInterface<FrameCase> {};

TEST_P(SendHexFrame, WritesTheFrameSealedWithItsCrc)
{
    const FrameCase& row = GetParam();
    openAt(9600);

    EXPECT_EQ(link.sendHexFrame(row.text).crc, row.crc);

    // One byte more is asked for, so that anything written after the frame shows.
    EXPECT_EQ(pty.readFar(row.wire.size() + 1, 50ms), row.wire);
    EXPECT_EQ(events.txLengths(), std::vector<std::uint32_t>{static_cast<std::uint32_t>(row.wire.size())});
    EXPECT_TRUE(events.boxes().empty());
    expectOpen();
}

const std::vector<std::uint8_t> kReadRequest{0x01, 0x03, 0x00, 0x00, 0x00, 0x05, 0x85, 0xC9};

INSTANTIATE_TEST_SUITE_P(
    Texts, SendHexFrame,
    testing::Values(
        FrameCase{"read_request", "010300000005", kReadRequest, 0xC985},
        FrameCase{"write_request", "010600020064", {0x01, 0x06, 0x00, 0x02, 0x00, 0x64, 0x29, 0xE1}, 0xE129},
        FrameCase{"pairs_between_blanks", "01 03 00 00 00 05", kReadRequest, 0xC985},
        FrameCase{"pairs_between_commas", "01,03,00,00,00,05", kReadRequest, 0xC985},
        FrameCase{"pairs_between_hyphens", "01-03-00-00-00-05", kReadRequest, 0xC985},
        FrameCase{"lower_case_digits", "01060002006a", {0x01, 0x06, 0x00, 0x02, 0x00, 0x6A, 0xA8, 0x25}, 0x25A8},
        FrameCase{"mixed_case_digits", "aBcDeF", {0xAB, 0xCD, 0xEF, 0x15, 0x3C}, 0x3C15},
        FrameCase{"empty_text", "", {0xFF, 0xFF}, 0xFFFF},
        FrameCase{"no_hex_digit", "xyz, -G", {0xFF, 0xFF}, 0xFFFF},
        FrameCase{"odd_digit_count", "123", {0x12, 0x03, 0x4D, 0x11}, 0x114D},
        FrameCase{"lone_digits_between_separators", "01 3 A0B", {0x01, 0x03, 0xA0, 0x0B, 0xC8, 0x1F}, 0x1FC8},
        FrameCase{"trailing_separators", "0103 ,- ", {0x01, 0x03, 0x40, 0x21}, 0x2140},
        FrameCase{"leading_separators", "  0103", {0x01, 0x03, 0x40, 0x21}, 0x2140},
        FrameCase{"blank_inside_a_pair", "0 1", {0x00, 0x01, 0xC0, 0x70}, 0x70C0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SerialLinkTest, FrameAsLongAsTheBufferHoldsIsWrittenWhole)
{
    openAt(9600);
    const std::string text(2 * (kFrameBufferSize - 2), '7');

    const std::uint16_t crc = link.sendHexFrame(text).crc;

    const auto wire = pty.readFar(kFrameBufferSize + 1, 2s);
    ASSERT_EQ(wire.size(), kFrameBufferSize);
    EXPECT_EQ(std::vector<std::uint8_t>(wire.begin(), wire.end() - 2),
              std::vector<std::uint8_t>(kFrameBufferSize - 2, 0x77));
    EXPECT_EQ(wire[kFrameBufferSize - 2], crc & 0xFF);
    EXPECT_EQ(wire[kFrameBufferSize - 1], crc >> 8);
    EXPECT_EQ(events.txLengths(), std::vector<std::uint32_t>{kFrameBufferSize});
}

TEST_F(SerialLinkTest, FrameOneByteTooLongIsRefusedAndNothingWritten)
{
    openAt(9600);
    const std::string text(2 * (kFrameBufferSize - 1), '7');

    EXPECT_THROW(link.sendHexFrame(text), std::length_error);

    EXPECT_TRUE(pty.farStaysQuiet(50ms));
    EXPECT_EQ(system.calls(PortOp::Write), 0);
    EXPECT_TRUE(events.txLengths().empty());
    EXPECT_TRUE(events.boxes().empty());
    expectOpen();
}

TEST(hexTextToBytes, NeverWritesBeyondTheCapacity)
{
    std::array<std::uint8_t, 4> bytes;
    bytes.fill(0xEE);

    EXPECT_EQ(hexTextToBytes("0A 0B 0C", bytes.data(), 3), 3);
    EXPECT_EQ(bytes, (std::array<std::uint8_t, 4>{0x0A, 0x0B, 0x0C, 0xEE}));

    EXPECT_EQ(hexTextToBytes("01020304", bytes.data(), 3), -1);
    EXPECT_EQ(bytes[3], 0xEE);
}

} // namespace

/*
 * Pins modbusCrc16 both to exact sums for known frames and to properties of the sum itself. The
 * table cases go through crcOf, which sums a whole vector, while the tests on buffer limits call
 * the function directly so that the count can differ from the buffer's size. Between them they fix
 * the result for zero bytes, the byte order on the wire and how far the function reads.
 */
#include "modbus/crc16.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint16_t crcOf(const Bytes& bytes)
{
    return modbusCrc16(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

struct CrcCase {
    const char* name;
    Bytes data;
    // Held as a number, not in wire order: 0xC985 travels as 0x85, then 0xC9.
    std::uint16_t crc;
};

class KnownCrc : public testing::TestWithParam<CrcCase> {};

TEST_P(KnownCrc, MatchesPublishedValue)
{
    EXPECT_EQ(crcOf(GetParam().data), GetParam().crc);
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, KnownCrc,
    testing::Values(
        CrcCase{"no_bytes", {}, 0xFFFF},
        CrcCase{"read_request", {0x01, 0x03, 0x00, 0x00, 0x00, 0x05}, 0xC985},
        CrcCase{"write_request", {0x01, 0x06, 0x00, 0x02, 0x00, 0x64}, 0xE129},
        CrcCase{"read_answer", {0x01, 0x03, 0x06, 0x00, 0x64, 0x0A, 0x28, 0x09, 0xC4}, 0xAED4},
        CrcCase{"check_value_123456789", {'1', '2', '3', '4', '5', '6', '7', '8', '9'}, 0x4B37},
        CrcCase{"exception_answer", {0x01, 0x83, 0x02}, 0xF1C0},
        CrcCase{"zero_count_answer", {0x01, 0x03, 0x00}, 0xF020}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(modbusCrc16, CountZeroIgnoresBuffer)
{
    const std::uint8_t junk[] = {0xDE, 0xAD};
    EXPECT_EQ(modbusCrc16(junk, 0), 0xFFFF);
}

TEST(modbusCrc16, WholeFrameWithCrcLowByteFirstGivesZero)
{
    for (Bytes frame : {Bytes{0x01, 0x03, 0x00, 0x00, 0x00, 0x05},
                        Bytes{0x01, 0x03, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x5F, 0x09, 0xE6, 0xFF, 0x9C}}) {
        // Taken before the frame grows, since it covers only the bytes ahead of it. For the first
        // frame 0x85 and 0xC9 are appended, and summing over them brings the result to 0; swapped,
        // they would not.
        const std::uint16_t crc = crcOf(frame);
        frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
        frame.push_back(static_cast<std::uint8_t>(crc >> 8));
        EXPECT_EQ(crcOf(frame), 0);
    }
}

TEST(modbusCrc16, BytesBeyondCountDoNotMatter)
{
    Bytes a{0x01, 0x03, 0x00, 0x00, 0x00, 0x05, 0x11, 0x22};
    Bytes b{0x01, 0x03, 0x00, 0x00, 0x00, 0x05, 0x99, 0x88};
    EXPECT_EQ(modbusCrc16(a.data(), 6), modbusCrc16(b.data(), 6));
    EXPECT_EQ(modbusCrc16(a.data(), 6), 0xC985);
}

// An answer with byte count 254 or 255 is checked over 257 or 258 bytes:
// the bytes at 256 and 257 must take part like any other.
TEST(modbusCrc16, LongCountsCoverEveryByte)
{
    Bytes data(258);
    // The pattern repeats after 256 bytes: data[256] is 1795 cut to 8 bits, which is 3, the same
    // as data[0]. An index wrapping at 256 would still give the right sum, so the tail is changed
    // below rather than the sum compared with a constant.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 7 + 3);
    for (std::uint32_t count : {257u, 258u}) {
        const std::uint16_t base = modbusCrc16(data.data(), count);
        for (std::uint32_t pos = 256; pos < count; ++pos) {
            Bytes changed = data;
            // A single flipped bit always changes a CRC-16, so an equal sum means this byte was
            // never read.
            changed[pos] ^= 0x01;
            EXPECT_NE(modbusCrc16(changed.data(), count), base) << "count " << count << " pos " << pos;
        }
        // Bytes at the start must not be taken in again in place of the tail.
        Bytes changedHead = data;
        changedHead[0] ^= 0x01;
        changedHead[1] ^= 0x01;
        EXPECT_NE(modbusCrc16(changedHead.data(), count), base);
    }
}

}  // namespace

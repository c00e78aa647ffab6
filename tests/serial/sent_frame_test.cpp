/*
 * Sends frames through an open link and reads them back at the far end, checking that the bytes
 * arrive unchanged and that their length is reported once per frame.
 */
#include "link_fixture.h"

#include "app/core/display_state.h"

#include <string>
#include <vector>

namespace {

const std::vector<std::uint8_t> kReadRequest{0x01, 0x03, 0x00, 0x00, 0x00, 0x05, 0x85, 0xC9};

TEST_F(SerialLinkTest, FrameIsWrittenAsGivenAndItsLengthReported)
{
    openAt(9600);

    EXPECT_TRUE(link.send(kReadRequest).written);

    // One byte more is asked for, so that anything written after the frame shows.
    EXPECT_EQ(pty.readFar(kReadRequest.size() + 1, 50ms), kReadRequest);
    EXPECT_EQ(events.txLengths(), std::vector<std::uint32_t>{static_cast<std::uint32_t>(kReadRequest.size())});
    EXPECT_TRUE(events.boxes().empty());
    expectOpen();
}

TEST_F(SerialLinkTest, FrameAsLongAsTheWindowsBufferHoldsIsWrittenWhole)
{
    openAt(9600);
    const std::vector<std::uint8_t> frame(kFrameBufferSize, 0x77);

    EXPECT_TRUE(link.send(frame).written);

    // Two seconds allow for the whole buffer at 9600 baud; the extra byte asked for would show
    // anything written behind it.
    EXPECT_EQ(pty.readFar(kFrameBufferSize + 1, 2s), frame);
    EXPECT_EQ(events.txLengths(), std::vector<std::uint32_t>{kFrameBufferSize});
}

} // namespace

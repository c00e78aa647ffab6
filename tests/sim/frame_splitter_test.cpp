#include "sim/frame_splitter.h"

#include "test_bytes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <tuple>

namespace {

using namespace std::chrono_literals;

const Bytes kWriteRequest{0x01, 0x06, 0x00, 0x02, 0x00, 0x64, 0x29, 0xE1};
const Bytes kUnknownRequest = sealed({0x01, 0x04, 0x00, 0x00, 0x00, 0x01});

Bytes part(const Bytes& bytes, std::size_t from, std::size_t to)
{
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(to));
}

struct Chunk {
    std::chrono::microseconds at;
    Bytes bytes;
};

struct SplitCase {
    const char* name;
    std::int32_t baud;
    std::vector<Chunk> chunks;
    std::vector<Bytes> frames; // what the splitter passes on, in order
};

// Every row runs twice: once as the simulator runs it, asking about the
// silence whenever its wait times out, and once with the silence noticed
// only when the next bytes come.
class SplitFrames : public testing::TestWithParam<std::tuple<SplitCase, bool>> {};

TEST_P(SplitFrames, FramesPassedOn)
{
    const auto& [row, askAboutSilence] = GetParam();
    FrameSplitter splitter(row.baud, Framing{});
    const SimClock::time_point origin{};
    std::vector<Bytes> frames;
    auto collect = [&](const std::vector<ReceivedFrame>& completed) {
        for (const ReceivedFrame& frame : completed)
            frames.push_back(frame.bytes);
    };
    for (const Chunk& chunk : row.chunks) {
        const SimClock::time_point at = origin + chunk.at;
        if (askAboutSilence)
            collect(splitter.silence(at));
        collect(splitter.receive(chunk.bytes.data(), chunk.bytes.size(), at));
    }
    collect(splitter.silence(origin + row.chunks.back().at + 1s));

    ASSERT_EQ(frames.size(), row.frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i)
        EXPECT_EQ(frames[i], row.frames[i]) << "frame " << i << ": " << hexText(frames[i]);
    EXPECT_FALSE(splitter.silenceEndsAt()) << "bytes left over";
}

// At 9600 bit/s the gap is 3.5 x 11 / 9600 s = 4.01 ms.
INSTANTIATE_TEST_SUITE_P(
    Lines, SplitFrames,
    testing::Combine(
        testing::Values(
            SplitCase{"read_request_in_one_chunk", 9600, {{0us, kReadAllRequest}}, {kReadAllRequest}},
            SplitCase{"read_request_byte_by_byte",
                      9600,
                      {{0us, {0x01}}, {1000us, {0x03}}, {2000us, {0x00}}, {3000us, {0x00}},
                       {4000us, {0x00}}, {5000us, {0x05}}, {6000us, {0x85}}, {7000us, {0xC9}}},
                      {kReadAllRequest}},
            SplitCase{"two_requests_back_to_back", 9600, {{0us, joined(kReadAllRequest, kWriteRequest)}},
                      {kReadAllRequest, kWriteRequest}},
            // Rows that measure the gap itself use a function the splitter
            // has no length for: a known request is whole by its length
            // and CRC, whatever the pauses within it.
            SplitCase{"pause_just_under_the_gap_keeps_the_frame",
                      9600,
                      {{0us, part(kUnknownRequest, 0, 3)}, {4000us, part(kUnknownRequest, 3, 8)}},
                      {kUnknownRequest}},
            SplitCase{"read_request_in_two_pieces_50_ms_apart",
                      9600,
                      {{0us, part(kReadAllRequest, 0, 3)}, {50000us, part(kReadAllRequest, 3, 8)}},
                      {kReadAllRequest}},
            SplitCase{"write_request_in_two_pieces_a_second_apart",
                      9600,
                      {{0us, part(kWriteRequest, 0, 7)}, {1000000us, part(kWriteRequest, 7, 8)}},
                      {kWriteRequest}},
            SplitCase{"request_in_three_pieces_at_115200_bit_per_s",
                      115200,
                      {{0us, part(kReadAllRequest, 0, 2)}, {20000us, part(kReadAllRequest, 2, 5)},
                       {40000us, part(kReadAllRequest, 5, 8)}},
                      {kReadAllRequest}},
            SplitCase{"partial_request_gives_way_to_a_whole_one_after_the_gap",
                      9600,
                      {{0us, part(kReadAllRequest, 0, 5)}, {4100us, kReadAllRequest}},
                      {kReadAllRequest}},
            SplitCase{"partial_request_gives_way_to_one_in_two_pieces",
                      9600,
                      {{0us, part(kWriteRequest, 0, 3)}, {10000us, part(kReadAllRequest, 0, 4)},
                       {30000us, part(kReadAllRequest, 4, 8)}},
                      {kReadAllRequest}},
            SplitCase{"partial_request_is_not_passed_on", 9600, {{0us, part(kWriteRequest, 0, 7)}}, {}},
            SplitCase{"junk_then_a_request", 9600, {{0us, {0x55, 0x55, 0x55}}, {10000us, kReadAllRequest}},
                      {kReadAllRequest}},
            SplitCase{"junk_then_a_request_in_two_pieces",
                      9600,
                      {{0us, {0x55, 0x55, 0x55}}, {10000us, part(kReadAllRequest, 0, 3)},
                       {60000us, part(kReadAllRequest, 3, 8)}},
                      {kReadAllRequest}},
            SplitCase{"single_stray_byte_before_a_gap", 9600, {{0us, {0xFF}}, {5000us, kWriteRequest}},
                      {kWriteRequest}},
            SplitCase{"unknown_function_ends_at_the_gap_as_one_frame", 9600,
                      {{0us, kUnknownRequest}, {10000us, kReadAllRequest}}, {kUnknownRequest, kReadAllRequest}},
            SplitCase{"unknown_function_is_cut_by_a_gap",
                      9600,
                      {{0us, part(kUnknownRequest, 0, 5)}, {10000us, part(kUnknownRequest, 5, 8)},
                       {20000us, kReadAllRequest}},
                      {part(kUnknownRequest, 0, 5), kReadAllRequest}},
            SplitCase{"stray_byte_without_a_gap_spoils_the_request_only",
                      9600,
                      {{0us, joined({0xFF}, kReadAllRequest)}, {10000us, kReadAllRequest}},
                      {joined({0xFF}, kReadAllRequest), kReadAllRequest}},
            SplitCase{"more_than_256_bytes_of_junk_are_dropped",
                      9600,
                      {{0us, Bytes(300, 0x55)}, {10000us, kReadAllRequest}},
                      {kReadAllRequest}},
            SplitCase{"junk_after_a_request_does_not_hold_it_back",
                      9600,
                      {{0us, joined(kReadAllRequest, {0x55, 0x55})}, {10000us, kWriteRequest}},
                      {kReadAllRequest, kWriteRequest}},
            SplitCase{"at_1200_bit_per_s_30_ms_is_no_gap",
                      1200,
                      {{0us, part(kUnknownRequest, 0, 3)}, {30000us, part(kUnknownRequest, 3, 8)}},
                      {kUnknownRequest}},
            SplitCase{"at_115200_bit_per_s_the_gap_is_1_75_ms_not_0_33",
                      115200,
                      {{0us, part(kUnknownRequest, 0, 3)}, {1000us, part(kUnknownRequest, 3, 8)}},
                      {kUnknownRequest}},
            SplitCase{"at_115200_bit_per_s_1_8_ms_is_a_gap",
                      115200,
                      {{0us, part(kReadAllRequest, 0, 3)}, {1800us, kReadAllRequest}},
                      {kReadAllRequest}}),
        testing::Bool()),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_polled" : "_unpolled");
    });

TEST(FrameSplitter, KnowsWhenTheSilenceEndsAFrameOfUnknownLength)
{
    FrameSplitter splitter(9600, Framing{});
    const SimClock::time_point at{10ms};
    EXPECT_FALSE(splitter.silenceEndsAt());
    splitter.receive(kUnknownRequest.data(), 3, at);
    ASSERT_TRUE(splitter.silenceEndsAt());
    EXPECT_EQ(*splitter.silenceEndsAt(), at + std::chrono::nanoseconds(4'010'416));
    EXPECT_TRUE(splitter.silence(at + 4ms).empty());
    EXPECT_TRUE(splitter.silenceEndsAt()) << "the gap is not over yet";
}

// Only its last byte ends a partial read request: the simulator need not
// wake up for the silence after it.
TEST(FrameSplitter, PartialRequestWaitsForItsLastByteAndKeepsItsStart)
{
    FrameSplitter splitter(9600, Framing{});
    splitter.receive(kReadAllRequest.data(), 3, SimClock::time_point{10ms});
    EXPECT_FALSE(splitter.silenceEndsAt());
    EXPECT_TRUE(splitter.silence(SimClock::time_point{1s}).empty());
    const auto frames = splitter.receive(kReadAllRequest.data() + 3, 5, SimClock::time_point{2s});
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].bytes, kReadAllRequest);
    EXPECT_EQ(frames[0].firstByteAt, SimClock::time_point{10ms});
}

TEST(FrameSplitter, CompleteFrameDoesNotWaitForTheGap)
{
    FrameSplitter splitter(9600, Framing{});
    const SimClock::time_point at{10ms};
    const auto frames = splitter.receive(kReadAllRequest.data(), kReadAllRequest.size(), at);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].firstByteAt, at);
    EXPECT_FALSE(splitter.silenceEndsAt());
}

TEST(FrameSplitter, FirstByteTimeIsWhenTheFrameBegan)
{
    FrameSplitter splitter(9600, Framing{});
    splitter.receive(kReadAllRequest.data(), 2, SimClock::time_point{10ms});
    const auto frames = splitter.receive(kReadAllRequest.data() + 2, 6, SimClock::time_point{12ms});
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].firstByteAt, SimClock::time_point{10ms});
}

} // namespace

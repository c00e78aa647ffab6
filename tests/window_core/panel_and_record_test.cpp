// The window reads each answer twice, on purpose: the panel by its lenient
// byte machine and the window's display rules, the record and the trend by
// the one judge. The same bytes, fed to both as the window feeds them, show
// where the two part.

#include "app/core/answer_tracker.h"
#include "app/core/display_assembly.h"
#include "app/core/display_state.h"

#include "exchange/request.h"
#include "exchange/verdict.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::chrono;
using Bytes = std::vector<std::uint8_t>;

// What the panel shows: its status text and whether any value changed.
class PanelDisplay : public ReceiveDisplay {
public:
    void showRxCount(std::int32_t) override {}
    void stopReceiveTimeout() override {}
    void echo(const std::string&, bool) override {}
    void showStatus(const std::string& text) override { status = text; }
    void showObjectTemperature(std::uint16_t) override { valuesShown = true; }
    void showAmbientTemperature(std::int16_t) override { valuesShown = true; }
    void showEmissivity(std::int16_t) override { valuesShown = true; }

    std::string status;
    bool valuesShown = false;
};

struct PanelAndRecordCase {
    const char* name;
    Bytes queuedBefore; // came before the request, read out with its answer
    Bytes answer;
    const char* panelStatus; // empty: the panel completes no frame
    bool panelValues;
    const char* recordVerdict;
    bool recordValues;
};

class PanelAndRecord : public testing::TestWithParam<PanelAndRecordCase> {};

TEST_P(PanelAndRecord, ReadTheSameBytesEachByItsOwnRules)
{
    const PanelAndRecordCase& row = GetParam();
    const Bytes request = readRegistersRequest(1, 0, 5);
    const steady_clock::time_point written{seconds(100)};

    DisplayState state;
    const DisplayIndices indices = displayIndicesFor(0, 5);
    state.emissivityIndex = indices.emissivity;
    state.toIndex = indices.to;
    state.taIndex = indices.ta;
    PanelDisplay panel;
    AnswerTracker tracker;
    tracker.requestSent(request, LineSettings{9600}, seconds(1), static_cast<std::uint32_t>(row.queuedBefore.size()),
                        written, system_clock::time_point{});

    Bytes bytes = row.queuedBefore;
    bytes.insert(bytes.end(), row.answer.begin(), row.answer.end());
    const auto count = static_cast<std::uint32_t>(bytes.size());
    processReceivedBytes(state, bytes.data(), count, panel);
    std::optional<Reading> record = tracker.bytesReceived(bytes.data(), count, written + milliseconds(30));
    if (!record)
        record = tracker.waitEnded();

    EXPECT_EQ(panel.status, row.panelStatus);
    EXPECT_EQ(panel.valuesShown, row.panelValues);
    ASSERT_TRUE(record);
    EXPECT_EQ(verdictText(*record->verdict()), row.recordVerdict);
    EXPECT_EQ(record->objectTemperature.has_value(), row.recordValues);
}

const Bytes kValues = {0x00, 0x00, 0x00, 0x00, 0x00, 0x5F, 0x09, 0xE6, 0xFF, 0x9C};

Bytes readAnswer(std::uint8_t address, std::uint8_t byteCount, Bytes data)
{
    Bytes frame = {address, 0x03, byteCount};
    frame.insert(frame.end(), data.begin(), data.end());
    return sealedFrame(frame);
}

Bytes withCrcBroken(Bytes frame)
{
    frame.back() ^= 0x01;
    return frame;
}

INSTANTIATE_TEST_SUITE_P(
    Answers, PanelAndRecord,
    testing::Values(
        PanelAndRecordCase{"good_answer", {}, readAnswer(1, 10, kValues), "CRC校验正确", true, "ok", true},
        PanelAndRecordCase{"answer_from_another_address", {}, readAnswer(2, 10, kValues), "CRC校验正确", true,
                           "reply from address 2", false},
        PanelAndRecordCase{"byte_count_of_another_read", {}, readAnswer(1, 6, Bytes(kValues.begin(), kValues.begin() + 6)),
                           "CRC校验正确", true, "malformed", false},
        PanelAndRecordCase{"exception_answer", {}, sealedFrame({0x01, 0x83, 0x02}), "CRC校验正确", false,
                           "exception 2 (illegal data address)", false},
        PanelAndRecordCase{"crc_broken", {}, withCrcBroken(readAnswer(1, 10, kValues)), "CRC校验错误", false, "crc-error",
                           false},
        PanelAndRecordCase{"late_byte_queued_before_the_request", {0xAA}, readAnswer(1, 10, kValues), "", false, "ok",
                           true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

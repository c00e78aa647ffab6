#include "sim/sensor_bus.h"

#include "fixed_settings.h"
#include "test_bytes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

Bytes readEmissivityToTa(std::uint8_t address)
{
    return sealed({address, 0x03, 0x00, 0x02, 0x00, 0x03});
}

Bytes writeEmissivity(std::uint8_t address, std::uint8_t value)
{
    return sealed({address, 0x06, 0x00, 0x02, 0x00, value});
}

Bytes emissivityAnswer(std::uint8_t address, std::uint8_t value)
{
    return sealed({address, 0x03, 0x02, 0x00, value});
}

Bytes readEmissivity(std::uint8_t address)
{
    return sealed({address, 0x03, 0x00, 0x02, 0x00, 0x01});
}

class ThreeSensors : public testing::Test {
protected:
    Bytes exchange(const Bytes& request) { return m_bus.handleFrame(request, 0s); }

    SensorBus m_bus{{1, 2, 7}, fixedSettings()};
};

// Each further sensor starts 1.00 degree (TO) and 0.10 degree (TA) above the
// one before it.
TEST_F(ThreeSensors, EachAnswersAtItsOwnAddressWithItsOwnValues)
{
    EXPECT_EQ(exchange(readEmissivityToTa(1)), sealed({0x01, 0x03, 0x06, 0x00, 0x5F, 0x09, 0xE6, 0xFF, 0x9C}));
    EXPECT_EQ(exchange(readEmissivityToTa(2)), sealed({0x02, 0x03, 0x06, 0x00, 0x5F, 0x0A, 0x4A, 0xFF, 0xA6}));
    EXPECT_EQ(exchange(readEmissivityToTa(7)), sealed({0x07, 0x03, 0x06, 0x00, 0x5F, 0x0A, 0xAE, 0xFF, 0xB0}));
    EXPECT_TRUE(exchange(readEmissivityToTa(3)).empty()) << "no sensor at 3";
}

TEST_F(ThreeSensors, WriteReachesOnlyTheSensorAddressed)
{
    EXPECT_EQ(exchange(writeEmissivity(2, 0x50)), writeEmissivity(2, 0x50));
    EXPECT_EQ(exchange(readEmissivity(1)), emissivityAnswer(1, 0x5F));
    EXPECT_EQ(exchange(readEmissivity(2)), emissivityAnswer(2, 0x50));
    EXPECT_EQ(exchange(readEmissivity(7)), emissivityAnswer(7, 0x5F));
}

TEST_F(ThreeSensors, BroadcastWriteReachesEveryOneAndIsAnsweredByNone)
{
    EXPECT_TRUE(exchange(writeEmissivity(0, 0x50)).empty());
    for (const std::uint8_t address : {1, 2, 7})
        EXPECT_EQ(exchange(readEmissivity(address)), emissivityAnswer(address, 0x50)) << "sensor " << int(address);
}

struct StateCase {
    const char* name;
    std::vector<SensorState> states; // set in turn on sensor 2
    bool answers;
    bool appliesWrites;
};

class SensorStates : public ThreeSensors, public testing::WithParamInterface<StateCase> {};

// Sensor 2 is written to in the state under test; back to answering, it
// shows whether the write reached it. Its neighbours go on as before.
TEST_P(SensorStates, AnswersAndWritesOfTheOneSensor)
{
    std::string error;
    for (const SensorState state : GetParam().states)
        ASSERT_TRUE(m_bus.setState({2}, state, error)) << error;

    const Bytes answer = exchange(writeEmissivity(2, 0x50));
    EXPECT_EQ(answer, GetParam().answers ? writeEmissivity(2, 0x50) : Bytes{}) << "got " << hexText(answer);
    EXPECT_EQ(exchange(readEmissivity(1)), emissivityAnswer(1, 0x5F));
    EXPECT_EQ(exchange(writeEmissivity(7, 0x33)), writeEmissivity(7, 0x33));

    ASSERT_TRUE(m_bus.setState({2}, SensorState::Answering, error)) << error;
    EXPECT_EQ(exchange(readEmissivity(2)), emissivityAnswer(2, GetParam().appliesWrites ? 0x50 : 0x5F));
}

INSTANTIATE_TEST_SUITE_P(
    Control, SensorStates,
    testing::Values(StateCase{"answering", {SensorState::Answering}, true, true},
                    StateCase{"silent", {SensorState::Silent}, false, true},
                    StateCase{"gone", {SensorState::Gone}, false, false},
                    StateCase{"silent_then_answering", {SensorState::Silent, SensorState::Answering}, true, true},
                    StateCase{"gone_then_answering", {SensorState::Gone, SensorState::Answering}, true, true},
                    StateCase{"silent_then_gone", {SensorState::Silent, SensorState::Gone}, false, false},
                    StateCase{"keeping", {SensorState::Keeping}, true, false},
                    StateCase{"keeping_then_answering", {SensorState::Keeping, SensorState::Answering}, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ThreeSensors, GoneSensorMissesBroadcasts)
{
    std::string error;
    ASSERT_TRUE(m_bus.setState({7}, SensorState::Gone, error)) << error;
    exchange(writeEmissivity(0, 0x50));
    ASSERT_TRUE(m_bus.setState({7}, SensorState::Answering, error)) << error;
    EXPECT_EQ(exchange(readEmissivity(1)), emissivityAnswer(1, 0x50));
    EXPECT_EQ(exchange(readEmissivity(7)), emissivityAnswer(7, 0x5F));
}

// A list naming an address that no sensor has changes none of them.
TEST_F(ThreeSensors, UnknownAddressChangesNothing)
{
    std::string error;
    EXPECT_FALSE(m_bus.setState({1, 9}, SensorState::Silent, error));
    EXPECT_NE(error.find("no sensor at address 9"), std::string::npos) << error;
    EXPECT_EQ(exchange(readEmissivity(1)), emissivityAnswer(1, 0x5F));
}

// Drifting, the sensors keep apart (TO and TA in the order of their starts)
// at every reading of an hour: each drifts about its own start.
TEST(DriftingSensors, StayApart)
{
    DeviceSettings settings = fixedSettings();
    settings.fixed = false;
    SensorBus bus({4, 5, 6}, settings);
    auto temperatures = [&](std::uint8_t address, std::chrono::seconds at) {
        const Bytes answer = bus.handleFrame(sealed({address, 0x03, 0x00, 0x03, 0x00, 0x02}), at);
        EXPECT_EQ(answer.size(), 9u);
        return std::pair{answer[3] << 8 | answer[4], std::int16_t(answer[5] << 8 | answer[6])};
    };
    for (std::chrono::seconds at = 1s; at <= 1h; at += 1s) {
        const auto [object4, ambient4] = temperatures(4, at);
        const auto [object5, ambient5] = temperatures(5, at);
        const auto [object6, ambient6] = temperatures(6, at);
        ASSERT_LT(object4, object5) << "at " << at.count() << " s";
        ASSERT_LT(object5, object6) << "at " << at.count() << " s";
        ASSERT_LT(ambient4, ambient5) << "at " << at.count() << " s";
        ASSERT_LT(ambient5, ambient6) << "at " << at.count() << " s";
    }
}

} // namespace

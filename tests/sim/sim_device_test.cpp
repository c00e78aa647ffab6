#include "sim/sim_device.h"

#include "fixed_settings.h"
#include "test_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

namespace {

using namespace std::chrono_literals;

struct RequestCase {
    const char* name;
    Bytes request;
    Bytes answer; // empty: no answer at all
};

class DeviceAnswers : public testing::TestWithParam<RequestCase> {};

TEST_P(DeviceAnswers, AnswerBytes)
{
    SimDevice device(1, fixedSettings());
    const Bytes answer = device.handleFrame(GetParam().request);
    EXPECT_EQ(answer, GetParam().answer) << "got " << hexText(answer);
}

Bytes withCorruptedCrc(Bytes frame)
{
    frame.back() ^= 0x01;
    return frame;
}

INSTANTIATE_TEST_SUITE_P(
    Requests, DeviceAnswers,
    testing::Values(
        RequestCase{"read_all_five", kReadAllRequest, kReadAllAnswer},
        RequestCase{"read_to_and_ta", sealed({0x01, 0x03, 0x00, 0x03, 0x00, 0x02}),
                    sealed({0x01, 0x03, 0x04, 0x09, 0xE6, 0xFF, 0x9C})},
        RequestCase{"read_last_register", sealed({0x01, 0x03, 0x00, 0x04, 0x00, 0x01}),
                    sealed({0x01, 0x03, 0x02, 0xFF, 0x9C})},
        RequestCase{"read_past_last_register", sealed({0x01, 0x03, 0x00, 0x04, 0x00, 0x02}),
                    {0x01, 0x83, 0x02, 0xC0, 0xF1}},
        RequestCase{"read_from_register_5", sealed({0x01, 0x03, 0x00, 0x05, 0x00, 0x01}),
                    {0x01, 0x83, 0x02, 0xC0, 0xF1}},
        RequestCase{"read_from_register_65535", sealed({0x01, 0x03, 0xFF, 0xFF, 0x00, 0x01}),
                    {0x01, 0x83, 0x02, 0xC0, 0xF1}},
        RequestCase{"read_count_0", sealed({0x01, 0x03, 0x00, 0x00, 0x00, 0x00}), sealed({0x01, 0x83, 0x03})},
        RequestCase{"read_count_126", sealed({0x01, 0x03, 0x00, 0x00, 0x00, 0x7E}), sealed({0x01, 0x83, 0x03})},
        RequestCase{"read_count_125_is_a_count_but_beyond_the_registers",
                    sealed({0x01, 0x03, 0x00, 0x00, 0x00, 0x7D}), sealed({0x01, 0x83, 0x02})},
        RequestCase{"read_with_an_extra_byte", sealed({0x01, 0x03, 0x00, 0x00, 0x00, 0x05, 0x00}),
                    sealed({0x01, 0x83, 0x03})},
        RequestCase{"write_emissivity_echoes_the_request", {0x01, 0x06, 0x00, 0x02, 0x00, 0x64, 0x29, 0xE1},
                    {0x01, 0x06, 0x00, 0x02, 0x00, 0x64, 0x29, 0xE1}},
        RequestCase{"write_register_0", sealed({0x01, 0x06, 0x00, 0x00, 0xAB, 0xCD}),
                    sealed({0x01, 0x06, 0x00, 0x00, 0xAB, 0xCD})},
        RequestCase{"write_to_is_refused", sealed({0x01, 0x06, 0x00, 0x03, 0x00, 0x00}), sealed({0x01, 0x86, 0x02})},
        RequestCase{"write_ta_is_refused", sealed({0x01, 0x06, 0x00, 0x04, 0x00, 0x00}), sealed({0x01, 0x86, 0x02})},
        RequestCase{"write_register_5", sealed({0x01, 0x06, 0x00, 0x05, 0x00, 0x01}), sealed({0x01, 0x86, 0x02})},
        RequestCase{"write_with_a_missing_byte", sealed({0x01, 0x06, 0x00, 0x02, 0x00}), sealed({0x01, 0x86, 0x03})},
        RequestCase{"read_input_registers_is_unknown", sealed({0x01, 0x04, 0x00, 0x00, 0x00, 0x01}),
                    sealed({0x01, 0x84, 0x01})},
        RequestCase{"write_multiple_registers_is_unknown",
                    sealed({0x01, 0x10, 0x00, 0x02, 0x00, 0x01, 0x02, 0x00, 0x64}), sealed({0x01, 0x90, 0x01})},
        RequestCase{"another_device_address", sealed({0x02, 0x03, 0x00, 0x00, 0x00, 0x05}), {}},
        RequestCase{"corrupted_crc", withCorruptedCrc(kReadAllRequest), {}},
        RequestCase{"broadcast_read", sealed({0x00, 0x03, 0x00, 0x00, 0x00, 0x05}), {}},
        RequestCase{"broadcast_write", sealed({0x00, 0x06, 0x00, 0x02, 0x00, 0x64}), {}},
        RequestCase{"broadcast_unknown_function", sealed({0x00, 0x04, 0x00, 0x00, 0x00, 0x01}), {}},
        RequestCase{"address_alone_with_a_valid_crc", sealed({0x01}), {}}),
    [](const auto& info) { return std::string(info.param.name); });

class DeviceRegisters : public testing::Test {
protected:
    Bytes exchange(const Bytes& request) { return m_device.handleFrame(sealed(request)); }

    SimDevice m_device{1, fixedSettings()};
};

TEST_F(DeviceRegisters, WritesAreReadBack)
{
    ASSERT_FALSE(exchange({0x01, 0x06, 0x00, 0x00, 0x12, 0x34}).empty());
    ASSERT_FALSE(exchange({0x01, 0x06, 0x00, 0x01, 0xAB, 0xCD}).empty());
    ASSERT_FALSE(exchange({0x01, 0x06, 0x00, 0x02, 0xFF, 0x9C}).empty());

    EXPECT_EQ(exchange({0x01, 0x03, 0x00, 0x00, 0x00, 0x03}),
              sealed({0x01, 0x03, 0x06, 0x12, 0x34, 0xAB, 0xCD, 0xFF, 0x9C}));
}

TEST_F(DeviceRegisters, BroadcastWriteIsAppliedWithoutAnswer)
{
    EXPECT_TRUE(exchange({0x00, 0x06, 0x00, 0x02, 0x00, 0x50}).empty());
    EXPECT_EQ(exchange({0x01, 0x03, 0x00, 0x02, 0x00, 0x01}), sealed({0x01, 0x03, 0x02, 0x00, 0x50}));
}

TEST_F(DeviceRegisters, RefusedWritesLeaveTemperatures)
{
    exchange({0x01, 0x06, 0x00, 0x03, 0x12, 0x34});
    exchange({0x00, 0x06, 0x00, 0x04, 0x12, 0x34});
    EXPECT_EQ(m_device.registerValue(kObjectTemperatureRegister), 0x09E6);
    EXPECT_EQ(m_device.registerValue(kAmbientTemperatureRegister), 0xFF9C);
}

TEST_F(DeviceRegisters, WriteForAnotherDeviceIsNotApplied)
{
    exchange({0x02, 0x06, 0x00, 0x02, 0x00, 0x50});
    EXPECT_EQ(m_device.registerValue(kEmissivityRegister), 95);
}

TEST(DeviceAddress, AnswersFromItsOwnAddressOnly)
{
    SimDevice device(0x11, fixedSettings());
    EXPECT_TRUE(device.handleFrame(kReadAllRequest).empty());
    EXPECT_EQ(device.handleFrame(sealed({0x11, 0x03, 0x00, 0x02, 0x00, 0x01})),
              sealed({0x11, 0x03, 0x02, 0x00, 0x5F}));
    EXPECT_EQ(device.handleFrame(sealed({0x11, 0x2B, 0x0E, 0x01, 0x00})), sealed({0x11, 0xAB, 0x01}));
}

TEST(FixedDevice, KeepsItsStartingTemperatures)
{
    SimDevice device(1, fixedSettings());
    device.updateTemperatures(1h);
    EXPECT_EQ(device.registerValue(kObjectTemperatureRegister), 0x09E6);
    EXPECT_EQ(device.registerValue(kAmbientTemperatureRegister), 0xFF9C);
}

// Drifting temperatures, sampled once a second for an hour: they stay near
// their start, move by little from one second to the next, and do move.
struct DriftCase {
    const char* name;
    std::int32_t objectStart;
    std::int32_t ambientStart;
    std::int32_t objectLowest;
    std::int32_t objectHighest;
};

class Drift : public testing::TestWithParam<DriftCase> {};

TEST_P(Drift, StaysNearItsStartAndMovesSlowly)
{
    const DriftCase& row = GetParam();
    DeviceSettings settings;
    settings.objectTemperature = row.objectStart;
    settings.ambientTemperature = row.ambientStart;
    SimDevice device(1, settings);

    auto objectValue = [&]() { return std::int32_t{device.registerValue(kObjectTemperatureRegister)}; };
    auto ambientValue = [&]() {
        return std::int32_t{static_cast<std::int16_t>(device.registerValue(kAmbientTemperatureRegister))};
    };

    std::int32_t objectMin = objectValue();
    std::int32_t objectMax = objectMin;
    std::int32_t previousObject = objectMin;
    std::int32_t previousAmbient = ambientValue();
    for (int second = 1; second <= 3600; ++second) {
        device.updateTemperatures(std::chrono::seconds(second));
        const std::int32_t object = objectValue();
        const std::int32_t ambient = ambientValue();
        ASSERT_GE(object, row.objectLowest) << "at " << second << " s";
        ASSERT_LE(object, row.objectHighest) << "at " << second << " s";
        ASSERT_NEAR(ambient, row.ambientStart, 52) << "at " << second << " s";
        ASSERT_NEAR(object, previousObject, 50) << "at " << second << " s";
        ASSERT_NEAR(ambient, previousAmbient, 10) << "at " << second << " s";
        objectMin = std::min(objectMin, object);
        objectMax = std::max(objectMax, object);
        previousObject = object;
        previousAmbient = ambient;
    }
    EXPECT_GT(objectMax - objectMin, 500) << "TO hardly moves";
}

INSTANTIATE_TEST_SUITE_P(Temperatures, Drift,
                         testing::Values(DriftCase{"defaults_25_to_40", 3250, 2200, 2500 - 5, 4000 + 5},
                                         DriftCase{"held_at_the_bottom_of_the_to_range", 300, -1500, 0, 300 + 755},
                                         DriftCase{"held_at_the_top_of_the_to_range", 65535, 2200, 65535 - 755,
                                                   65535}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

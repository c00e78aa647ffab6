#include "cli/emissivity_setting.h"

#include "exchange/request.h"
#include "exchange/sensor_registers.h"

namespace {

bool answeredOk(const ExchangeOutcome& outcome)
{
    return outcome.end == ExchangeOutcome::End::Judged && outcome.judge.verdict().kind == Verdict::Kind::Ok;
}

} // namespace

bool EmissivitySetting::refused() const
{
    return write.end == ExchangeOutcome::End::Judged && write.judge.verdict().kind == Verdict::Kind::Exception;
}

std::optional<std::int16_t> EmissivitySetting::readValue() const
{
    if (!readBack || !answeredOk(*readBack))
        return std::nullopt;
    return readBack->judge.answer().sensorValues().emissivity;
}

bool EmissivitySetting::confirmed() const
{
    const std::optional<std::int16_t> value = readValue();
    return value && *value == static_cast<std::int16_t>(asked);
}

std::optional<std::string> EmissivitySetting::mismatch() const
{
    const std::optional<std::int16_t> value = readValue();
    if (!value || *value == static_cast<std::int16_t>(asked))
        return std::nullopt;
    return "wrote " + std::to_string(static_cast<std::int16_t>(asked)) + ", but the device reads back " +
           std::to_string(*value);
}

EmissivitySetting setEmissivity(Master& master, std::uint8_t address, std::uint16_t value)
{
    EmissivitySetting setting{value, master.exchange(writeRegisterRequest(address, kEmissivityRegister, value)), {}};
    if (answeredOk(setting.write))
        setting.readBack = readEmissivity(master, address);
    return setting;
}

ExchangeOutcome readEmissivity(Master& master, std::uint8_t address)
{
    return master.exchange(readRegistersRequest(address, kEmissivityRegister, 1));
}

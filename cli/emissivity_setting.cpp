#include "cli/emissivity_setting.h"

#include "exchange/request.h"
#include "exchange/sensor_registers.h"

bool EmissivitySetting::refused() const
{
    return write.end == ExchangeOutcome::End::Judged && write.judge.verdict().kind == Verdict::Kind::Exception;
}

EmissivitySetting setEmissivity(Master& master, std::uint8_t address, std::uint16_t value)
{
    EmissivitySetting setting{master.exchange(writeRegisterRequest(address, kEmissivityRegister, value)), {}};
    if (setting.write.end == ExchangeOutcome::End::Judged && setting.write.judge.verdict().kind == Verdict::Kind::Ok)
        setting.readBack = readEmissivity(master, address);
    return setting;
}

ExchangeOutcome readEmissivity(Master& master, std::uint8_t address)
{
    return master.exchange(readRegistersRequest(address, kEmissivityRegister, 1));
}

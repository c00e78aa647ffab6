#include "publish/published_sensor.h"

std::string sensorKey(std::uint8_t address, const std::string& name)
{
    return name.empty() ? "address-" + std::to_string(address) : name;
}

#include "publish/published_sensor.h"

std::string sensorKey(std::uint8_t address, const std::string& name, const std::string& instance)
{
    if (!name.empty())
        return name;
    const std::string unnamed = "address-" + std::to_string(address);
    return instance.empty() ? unnamed : instance + '-' + unnamed;
}

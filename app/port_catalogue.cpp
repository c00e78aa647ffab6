/*
 * Fetches the system's serial devices and hands each name in turn to the caller's callback.
 */
#include "app/port_catalogue.h"

#include "serial/port_inventory.h"

SysfsPortCatalogue::SysfsPortCatalogue(std::string ttyClassDir) : m_ttyClassDir(std::move(ttyClassDir)) {}

void SysfsPortCatalogue::listPorts(const std::function<void(const std::string&)>& add)
{
    for (const std::string& device : serialPortDevices(m_ttyClassDir))
        add(device);
}

#pragma once

#include "sim/sim_device.h"

// A sensor whose temperatures stay where they start, so that its answers are
// known to the byte: emissivity 95, TO 25.34 and TA -1.00 (kReadAllAnswer in
// test_bytes.h at address 1).
inline DeviceSettings fixedSettings()
{
    DeviceSettings settings;
    settings.emissivity = 95;
    settings.objectTemperature = 2534;
    settings.ambientTemperature = -100;
    settings.fixed = true;
    return settings;
}

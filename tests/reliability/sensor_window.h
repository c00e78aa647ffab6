#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/sim_process.h"
#include "window_fixture.h"

// Options for the simulator as the sensor of these tests, `faults` added:
// TO 25.34, TA -1.00 and emissivity 95, held still so that every answer
// carries the same values.
inline std::vector<std::string> steadySensor(const std::vector<std::string>& faults = {})
{
    std::vector<std::string> options{"--fixed", "--to", "25.34", "--ta", "-1.00", "--emissivity", "95"};
    options.insert(options.end(), faults.begin(), faults.end());
    return options;
}

// That sensor's answer to a read of registers 0 to 4 at address 1:
// 0, 0, 95, 2534 and -100, then the CRC.
inline const std::vector<std::uint8_t> kSteadyAnswer{0x01, 0x03, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                     0x5F, 0x09, 0xE6, 0xFF, 0x9C, 0x13, 0x49};

// The window over the real ports, reading the whole sensor.
class SensorWindow : public WindowFixture
{
  protected:
    // Address 1, start 0, count 5: each read covers emissivity, TO and TA.
    void enterWholeSensorRead()
    {
        setEntry("addressEntry", QStringLiteral("1"));
        setEntry("readStartEntry", QStringLiteral("0"));
        setEntry("readCountEntry", QStringLiteral("5"));
    }

    bool showsSteadyValues() const
    {
        return text("objectTemperature") == QStringLiteral("25.34") && text("ambientTemperature") == QStringLiteral("-1.00") &&
               text("emissivity") == QStringLiteral("95");
    }

    int rxCount() const { return text("rxCount").toInt(); }
    bool loopOn() const { return control<QCheckBox>("loopCheck")->isChecked(); }
};

#pragma once

#include <cstdint>
#include <string>

// A sensor as the monitoring systems know it: its bus address and the key
// that names it in topics, labels and tags.
struct PublishedSensor {
    std::uint8_t address = 1;
    std::string key;
};

// The key of a sensor: its name; without one "address-N", or with an
// instance "INSTANCE-address-N", so that unnamed sensors of two lines never
// share one.
std::string sensorKey(std::uint8_t address, const std::string& name, const std::string& instance);

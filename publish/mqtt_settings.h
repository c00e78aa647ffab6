#pragma once

#include <chrono>
#include <string>

// Where and as whom to publish.
struct MqttSettings {
    std::string host;
    int port = 1883;
    bool tls = false;   // mqtts://
    std::string caFile; // the broker's CA certificate; empty: the system's
    std::string user;   // empty: none
    std::string password;
    std::string baseTopic = "thermo-rtu";
    std::string discoveryPrefix; // Home Assistant's; empty: no discovery
    std::string clientId;        // empty: uniqueClientId()
    // How long Home Assistant shows a temperature without a newer state
    // before it counts as unavailable (discoveryExpiry); zero: for ever.
    std::chrono::seconds expireAfter{0};
    // How long a command may wait for its turn; older, it is dropped.
    std::chrono::seconds commandLifetime{30};
    // Whether the emissivity can be set through the broker: its commands
    // are subscribed to and Home Assistant offers a number to set. A
    // program that only listens to a bus offers the emissivity as a sensor
    // and takes no command.
    bool takesCommands = true;
};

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
};

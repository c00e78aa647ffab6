#pragma once

#include <string>

struct MqttSettings;
struct mosquitto;

// What every libmosquitto client of this program shares: how it is named and
// how it gets in.

// A client id no other running watch has: the host's name, the base topic
// and a random part. A broker drops the older of two connections with one
// id, and a process id is the same in every container (PID 1).
std::string uniqueClientId(const std::string& baseTopic);

// The user and password, and TLS, as `settings` say. Throws
// std::runtime_error for settings libmosquitto refuses.
void setAccess(mosquitto* client, const MqttSettings& settings);

#pragma once

#include <chrono>
#include <string>

struct MqttSettings;

// Whether another watch is online under a base topic, looked at before this
// one publishes anything: its retained BASE/status says "online". Two on one
// base would take each other's status, last will, commands and configs.
struct BaseCheck {
    enum class Outcome {
        Free,      // no status, or "offline"
        Taken,     // another is online
        NotLooked, // the broker could not be asked: `why`
    };
    Outcome outcome = Outcome::NotLooked;
    std::string why;
};

// A status "online" that shows no other sign of life (a state, a change of
// availability) may be left by a watch whose connection died unseen: the
// broker publishes its last will once 1.5 keep-alives have passed. So long
// is waited for it before the base counts as taken.
constexpr std::chrono::seconds kStaleStatusWait{45};

// Connects as a client of its own, without a last will, subscribes to the
// base, and disconnects; gives up on a broker that does not answer within
// `connectTime`. Throws std::runtime_error for settings libmosquitto
// refuses.
BaseCheck checkBase(const MqttSettings& settings, std::chrono::milliseconds connectTime,
                    std::chrono::milliseconds staleStatusWait = kStaleStatusWait);

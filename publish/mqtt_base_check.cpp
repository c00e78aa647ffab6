#include "publish/mqtt_base_check.h"

#include "publish/mqtt_client.h"
#include "publish/mqtt_publisher.h"

#include "publish/mosquitto_library.h"

#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kQos = 1;
constexpr int kKeepAliveSeconds = 30;
constexpr std::chrono::milliseconds kLoopWait{50};
// Beyond the check's own deadlines: a name lookup that hangs.
constexpr std::chrono::seconds kLookupSpare{5};

// What the broker has shown of the base so far.
struct Seen {
    std::string base;
    std::string probeTopic;
    std::string probeMark;
    bool connected = false;
    bool refused = false;
    // The probe, published after subscribing, came back: every retained
    // message of the base came before it.
    bool probeBack = false;
    bool online = false;
    // A message published now by another client of the base: a watch at work.
    bool alive = false;
};

void onConnect(mosquitto* client, void* self, int result)
{
    Seen& seen = *static_cast<Seen*>(self);
    if (result != 0) {
        seen.refused = true;
        return;
    }
    seen.connected = true;
    // The base's own topics only: another instance's base may lie below it
    // (thermo-rtu/line2 below thermo-rtu).
    for (const char* topic : {"/status", "/starting", "/+/state", "/+/availability"}) {
        const std::string filter = seen.base + topic;
        mosquittoLibrary().subscribe(client, nullptr, filter.c_str(), kQos);
    }
    mosquittoLibrary().publish(client, nullptr, seen.probeTopic.c_str(), static_cast<int>(seen.probeMark.size()),
                               seen.probeMark.data(), kQos, false);
}

void onMessage(mosquitto*, void* self, const mosquitto_message* message)
{
    Seen& seen = *static_cast<Seen*>(self);
    const std::string topic = message->topic;
    const std::string payload(static_cast<const char*>(message->payload),
                              static_cast<std::size_t>(message->payloadlen));
    if (topic == seen.probeTopic) {
        // Another watch starting beside this one probes too: no sign of one
        // at work.
        if (payload == seen.probeMark)
            seen.probeBack = true;
        return;
    }
    if (topic == seen.base + "/status")
        seen.online = payload == "online";
    else if (!message->retain)
        seen.alive = true;
}

BaseCheck look(const MqttSettings& settings, std::chrono::milliseconds connectTime,
               std::chrono::milliseconds staleStatusWait)
{
    Seen seen;
    seen.base = settings.baseTopic;
    seen.probeTopic = settings.baseTopic + "/starting";
    const std::string clientId = uniqueClientId(settings.baseTopic);
    seen.probeMark = clientId;
    const MosquittoLibrary& library = mosquittoLibrary();
    const std::unique_ptr<mosquitto, void (*)(mosquitto*)> client(library.create(clientId.c_str(), true, &seen),
                                                                  library.destroy);
    if (!client)
        throw std::runtime_error("libmosquitto: cannot make a client");
    setAccess(client.get(), settings);
    library.connect_callback_set(client.get(), onConnect);
    library.message_callback_set(client.get(), onMessage);
    const auto notLooked = [](const std::string& why) { return BaseCheck{BaseCheck::Outcome::NotLooked, why}; };
    const int started = library.connect_async(client.get(), settings.host.c_str(), settings.port, kKeepAliveSeconds);
    if (started != MOSQ_ERR_SUCCESS)
        return notLooked(started == MOSQ_ERR_ERRNO ? "cannot connect" : library.strerror(started));
    const Clock::time_point connectEnd = Clock::now() + connectTime;
    std::optional<Clock::time_point> staleEnd;
    for (;;) {
        const int result = library.loop(client.get(), static_cast<int>(kLoopWait.count()), 1);
        if (seen.refused)
            return notLooked("the broker refused the connection");
        if (result != MOSQ_ERR_SUCCESS)
            return notLooked(seen.connected ? "the connection was lost" : "cannot connect");
        const Clock::time_point now = Clock::now();
        if (!seen.probeBack) {
            if (now > connectEnd)
                return notLooked("no answer within " +
                                 std::to_string(std::chrono::ceil<std::chrono::seconds>(connectTime).count()) + " s");
            continue;
        }
        BaseCheck::Outcome outcome = BaseCheck::Outcome::NotLooked;
        if (!seen.online)
            outcome = BaseCheck::Outcome::Free;
        else if (seen.alive)
            outcome = BaseCheck::Outcome::Taken;
        else if (!staleEnd)
            staleEnd = now + staleStatusWait;
        else if (now > *staleEnd)
            outcome = BaseCheck::Outcome::Taken;
        if (outcome != BaseCheck::Outcome::NotLooked) {
            library.disconnect(client.get());
            return {outcome, {}};
        }
    }
}

} // namespace

BaseCheck checkBase(const MqttSettings& settings, std::chrono::milliseconds connectTime,
                    std::chrono::milliseconds staleStatusWait)
{
    // The name lookup blocks, for as long as the network makes it: on a
    // thread of its own, left behind if it takes too long.
    std::packaged_task<BaseCheck()> task(
        [settings, connectTime, staleStatusWait] { return look(settings, connectTime, staleStatusWait); });
    std::future<BaseCheck> checked = task.get_future();
    std::thread looking(std::move(task));
    if (checked.wait_for(connectTime + staleStatusWait + kLookupSpare) != std::future_status::ready) {
        looking.detach();
        return {BaseCheck::Outcome::NotLooked, "no answer"};
    }
    looking.join();
    return checked.get();
}

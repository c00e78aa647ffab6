#include "publish/mqtt_publisher.h"

#include "publish/mqtt_base_check.h"

#include "exchange/reading.h"
#include "record/reading_formats.h"
#include "tests/publish/local_http.h"
#include "tests/publish/mosquitto_broker.h"
#include "tests/support/threads_refused.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kDeadline{10000};

Reading goodRead(std::uint16_t objectTemperature)
{
    Reading record;
    record.time = std::chrono::system_clock::now();
    record.address = 1;
    record.objectTemperature = objectTemperature;
    record.ambientTemperature = -150;
    record.emissivity = 95;
    record.outcome = Verdict{Verdict::Kind::Ok};
    record.turnaround = 26ms;
    return record;
}

// A read not made: the sensor counted offline.
Reading notRead(std::uint8_t address)
{
    Reading record;
    record.time = std::chrono::system_clock::now();
    record.address = address;
    record.outcome = NotRead::Offline;
    return record;
}

// What the publisher says of its connection, as on standard error.
class SaidText {
public:
    SaidText() : m_file(std::tmpfile()) {}
    ~SaidText() { std::fclose(m_file); }
    SaidText(const SaidText&) = delete;
    SaidText& operator=(const SaidText&) = delete;

    std::FILE* file() const { return m_file; }
    std::string text() const
    {
        std::fflush(m_file);
        std::rewind(m_file);
        std::string text;
        for (int c = std::fgetc(m_file); c != EOF; c = std::fgetc(m_file))
            text += static_cast<char>(c);
        std::fseek(m_file, 0, SEEK_END);
        return text;
    }

private:
    std::FILE* m_file;
};

// The publisher keeps its connection only while the read loop publishes or
// waits: waits as the loop would, until the subscriber has printed `text`.
bool servedUntil(MqttPublisher& publisher, ChildProcess& watching, const std::string& text,
                 std::chrono::milliseconds deadline = kDeadline)
{
    const Clock::time_point end = Clock::now() + deadline;
    while (!watching.waitForOutput(text, 0ms) && Clock::now() < end)
        publisher.waitFor(-1, 20ms);
    return watching.waitForOutput(text, 0ms);
}

class MqttThroughMosquitto : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_broker.start()) << "mosquitto did not start"; }

    void send(const std::string& topic, const std::string& payload, bool retained = false) const
    {
        m_broker.publish(topic, payload, retained);
    }

    // The next command, served for as the read loop would, until one comes.
    static std::optional<EmissivityCommand> takenWithin(MqttPublisher& publisher)
    {
        const Clock::time_point end = Clock::now() + kDeadline;
        std::optional<EmissivityCommand> command;
        while (!command && Clock::now() < end) {
            publisher.waitFor(-1, 20ms);
            command = publisher.takeCommand();
        }
        return command;
    }

    MqttSettings settings(const std::string& discoveryPrefix = {}) const
    {
        MqttSettings settings;
        settings.host = "127.0.0.1";
        settings.port = m_broker.port();
        settings.discoveryPrefix = discoveryPrefix;
        return settings;
    }

    std::unique_ptr<ChildProcess> subscriber(const std::vector<std::string>& filters,
                                             const std::vector<std::string>& options = {}) const
    {
        return m_broker.subscriber(filters, options);
    }

    MosquittoBroker m_broker;
    SaidText m_said;
    std::FILE* m_err = m_said.file();
};

TEST_F(MqttThroughMosquitto, StateAvailabilityAndDiscoveryReachASubscriber)
{
    MqttSettings withExpiry = settings("homeassistant");
    withExpiry.expireAfter = std::chrono::seconds(12);
    MqttPublisher publisher(withExpiry, {{1, "kiln"}, {7, "address-7"}}, m_err);
    const auto watching = subscriber({"thermo-rtu/#", "homeassistant/#"});
    // Retained: there once the publisher has connected, whenever one
    // subscribes.
    ASSERT_TRUE(servedUntil(publisher, *watching, "thermo-rtu/status online")) << watching->finish(0ms).out;
    for (const char* config :
         {R"(homeassistant/sensor/thermo-rtu_kiln/object_temperature/config {"name":"Object temperature",)"
          R"("unique_id":"thermo-rtu_kiln_object_temperature","state_topic":"thermo-rtu/kiln/state",)"
          R"("value_template":"{{ value_json.to_c }}","device_class":"temperature","state_class":"measurement",)"
          "\"unit_of_measurement\":\"\u00b0C\",\"expire_after\":12,",
          R"(homeassistant/sensor/thermo-rtu_address-7/ambient_temperature/config {"name":"Ambient temperature")",
          R"("availability":[{"topic":"thermo-rtu/status"},{"topic":"thermo-rtu/kiln/availability"}])",
          R"("device":{"identifiers":["thermo-rtu_kiln"],"name":"kiln")",
          R"(homeassistant/number/thermo-rtu_kiln/emissivity/config {"name":"Emissivity",)",
          R"("command_topic":"thermo-rtu/kiln/emissivity/set","min":1,"max":100,"step":1,"mode":"box","availability")"})
        EXPECT_TRUE(servedUntil(publisher, *watching, config)) << config;

    publisher.take(goodRead(2534));
    publisher.setOnline(1, true);
    EXPECT_TRUE(servedUntil(publisher, *watching, R"(thermo-rtu/kiln/state {"time":")"));
    EXPECT_TRUE(
        servedUntil(publisher, *watching, R"("address":1,"to_c":25.34,"ta_c":-1.50,"emissivity":95,"verdict":"ok",)"));
    EXPECT_TRUE(servedUntil(publisher, *watching, "thermo-rtu/kiln/availability online"));
    publisher.take(notRead(1));
    EXPECT_TRUE(servedUntil(publisher, *watching, "thermo-rtu/kiln/availability offline"));
}

// The command line takes no such names; should one come, the configs stay
// JSON.
TEST_F(MqttThroughMosquitto, DiscoveryConfigsEscapeWhatTheyCarry)
{
    MqttSettings quoted = settings("homeassistant");
    quoted.baseTopic = R"(plant\"a)";
    MqttPublisher publisher(quoted, {{1, R"(kiln "2")"}}, m_err);
    const auto watching = subscriber({"homeassistant/#"});
    EXPECT_TRUE(servedUntil(publisher, *watching,
                            R"({"name":"Emissivity","unique_id":"plant\\\"a_kiln \"2\"_emissivity",)"
                            R"("state_topic":"plant\\\"a/kiln \"2\"/state",)"))
        << watching->finish(0ms).out;
}

// A program that only listens to a bus writes nothing to it: Home Assistant
// is offered the emissivity to show, not to set, and a command sent all
// the same is never taken. A publisher that takes commands, beside it on a
// base of its own, bounds the wait: once its command has come, the
// listener's would have.
TEST_F(MqttThroughMosquitto, AListenerOffersTheEmissivityToShowAndTakesNoCommand)
{
    MqttSettings listening = settings("homeassistant");
    listening.takesCommands = false;
    MqttPublisher listener(listening, {{1, "kiln"}}, m_err);
    MqttSettings commandedSettings = settings();
    commandedSettings.baseTopic = "thermo-rtu/line2";
    MqttPublisher commanded(commandedSettings, {{1, "kiln"}}, m_err);
    const auto watching = subscriber({"homeassistant/#"});
    ASSERT_TRUE(servedUntil(listener, *watching,
                            R"(homeassistant/sensor/thermo-rtu_kiln/emissivity/config {"name":"Emissivity",)"))
        << watching->finish(0ms).out;
    ASSERT_TRUE(servedUntil(listener, *watching, "ambient_temperature/config"));

    std::optional<EmissivityCommand> taken;
    const Clock::time_point end = Clock::now() + kDeadline;
    while (!taken && Clock::now() < end) {
        send("thermo-rtu/kiln/emissivity/set", "90");
        send("thermo-rtu/line2/kiln/emissivity/set", "90");
        commanded.waitFor(-1, 20ms);
        taken = commanded.takeCommand();
    }
    ASSERT_TRUE(taken);
    listener.waitFor(-1, 100ms);
    EXPECT_FALSE(listener.takeCommand());
    const std::string configs = watching->finish(0ms).out;
    EXPECT_EQ(configs.find("command_topic"), std::string::npos) << configs;
    EXPECT_EQ(configs.find("homeassistant/number/"), std::string::npos) << configs;
}

TEST_F(MqttThroughMosquitto, ProgramGoneIsOfflineByItsLastWillOrItsGoodbye)
{
    {
        MqttPublisher publisher(settings(), {{1, "kiln"}}, m_err);
        publisher.take(goodRead(2534));
        publisher.setOnline(1, true);
        const auto watching = subscriber({"thermo-rtu/status"});
        ASSERT_TRUE(servedUntil(publisher, *watching, "thermo-rtu/status online"));
    }
    const auto after = subscriber({"thermo-rtu/status", "thermo-rtu/kiln/availability"});
    EXPECT_TRUE(after->waitForOutput("thermo-rtu/status offline", kDeadline)) << after->finish(0ms).out;
    EXPECT_TRUE(after->waitForOutput("thermo-rtu/kiln/availability offline", kDeadline));
}

TEST_F(MqttThroughMosquitto, EmissivityCommandsWaitForTheReadLoop)
{
    MqttPublisher publisher(settings(), {{1, "kiln"}, {2, "address-2"}}, m_err);
    const auto watching = subscriber({"thermo-rtu/status"});
    ASSERT_TRUE(servedUntil(publisher, *watching, "thermo-rtu/status online"));
    std::optional<EmissivityCommand> command;
    // The subscription follows the connection: send until one is taken.
    const Clock::time_point end = Clock::now() + kDeadline;
    while (!command && Clock::now() < end) {
        send("thermo-rtu/address-2/emissivity/set", "90");
        publisher.waitFor(-1, 100ms);
        command = publisher.takeCommand();
    }
    ASSERT_TRUE(command);
    EXPECT_EQ(command->address, 2);
    EXPECT_EQ(command->value, "90");

    // Subscribed once the retained status comes through.
    const auto results = subscriber({"thermo-rtu/status", "thermo-rtu/+/emissivity/result"});
    ASSERT_TRUE(servedUntil(publisher, *results, "thermo-rtu/status online"));
    publisher.commandOutcome(2, R"({"asked":"90","verdict":"ok","emissivity":90})");
    EXPECT_TRUE(
        servedUntil(publisher, *results, R"(thermo-rtu/address-2/emissivity/result {"asked":"90","verdict":"ok")"));
}

// A retained command comes with every new subscription, however old: it is
// said once and never handed on; a command sent while the publisher listens
// is, retained or not.
TEST_F(MqttThroughMosquitto, ARetainedCommandIsIgnoredAndSaidOnce)
{
    send("thermo-rtu/kiln/emissivity/set", "42", true);
    MqttPublisher publisher(settings(), {{1, "kiln"}}, m_err);
    const Clock::time_point end = Clock::now() + kDeadline;
    while (m_said.text().find("a retained command is not carried out") == std::string::npos && Clock::now() < end)
        publisher.waitFor(-1, 20ms);
    EXPECT_NE(m_said.text().find("MQTT: thermo-rtu/kiln/emissivity/set: a retained command is not carried out"),
              std::string::npos)
        << m_said.text();
    EXPECT_FALSE(publisher.takeCommand());

    send("thermo-rtu/kiln/emissivity/set", "43", true);
    const std::optional<EmissivityCommand> fresh = takenWithin(publisher);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->value, "43");
    EXPECT_FALSE(publisher.takeCommand());
}

// What waits is one command a sensor, the newest; those it replaced are
// answered as not written.
TEST_F(MqttThroughMosquitto, OnlyTheNewestCommandOfASensorWaits)
{
    MqttPublisher publisher(settings(), {{1, "kiln"}, {2, "address-2"}}, m_err);
    const auto results = subscriber({"thermo-rtu/status", "thermo-rtu/+/emissivity/result"});
    ASSERT_TRUE(servedUntil(publisher, *results, "thermo-rtu/status online"));
    // The first command shows the subscription is in place.
    send("thermo-rtu/kiln/emissivity/set", "50");
    ASSERT_TRUE(takenWithin(publisher));

    for (const auto& [sensor, value] : std::vector<std::pair<std::string, std::string>>{
             {"address-2", "10"}, {"address-2", "20"}, {"kiln", "60"}, {"address-2", "30"}})
        send("thermo-rtu/" + sensor + "/emissivity/set", value);
    for (const char* replaced : {"10", "20"})
        EXPECT_TRUE(servedUntil(publisher, *results,
                                std::string(R"(thermo-rtu/address-2/emissivity/result {"asked":")") + replaced +
                                    R"(","dropped":"not written: a newer value came first"})"))
            << replaced << ": " << results->finish(0ms).out;
    const std::optional<EmissivityCommand> first = publisher.takeCommand();
    const std::optional<EmissivityCommand> second = publisher.takeCommand();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->address, 1);
    EXPECT_EQ(first->value, "60");
    EXPECT_EQ(second->address, 2);
    EXPECT_EQ(second->value, "30");
    EXPECT_FALSE(publisher.takeCommand());
}

// A command that waits past its lifetime (a silent sensor's turn, a lost
// port) is dropped with a result saying so, never written late.
TEST_F(MqttThroughMosquitto, ACommandPastItsLifetimeIsDroppedWithItsResult)
{
    MqttSettings shortLived = settings();
    shortLived.commandLifetime = 1s;
    MqttPublisher publisher(shortLived, {{1, "kiln"}}, m_err);
    const auto results = subscriber({"thermo-rtu/status", "thermo-rtu/kiln/emissivity/result"});
    ASSERT_TRUE(servedUntil(publisher, *results, "thermo-rtu/status online"));
    send("thermo-rtu/kiln/emissivity/set", "90");
    EXPECT_TRUE(servedUntil(
        publisher, *results,
        R"(thermo-rtu/kiln/emissivity/result {"asked":"90","dropped":"not written: it waited longer than 1 s for its turn"})"))
        << results->finish(0ms).out;
    EXPECT_FALSE(publisher.takeCommand());
}

TEST_F(MqttThroughMosquitto, ConfigsOfASensorNoLongerWatchedAreCleared)
{
    {
        MqttPublisher before(settings("homeassistant"), {{1, "kiln"}, {7, "address-7"}}, m_err);
        const auto watching = subscriber({"homeassistant/#"});
        ASSERT_TRUE(servedUntil(before, *watching, "homeassistant/number/thermo-rtu_address-7/emissivity/config {"));
    }
    MqttPublisher after(settings("homeassistant"), {{1, "kiln"}}, m_err);
    // What a newcomer finds retained: kiln's configs, none of address-7's.
    const Clock::time_point end = Clock::now() + kDeadline;
    std::string retained;
    do {
        after.waitFor(-1, 100ms);
        retained = subscriber({"homeassistant/#"}, {"-W", "1"})->finish(5s).out;
    } while (
        (retained.find("address-7") != std::string::npos || retained.find("thermo-rtu_kiln") == std::string::npos) &&
        Clock::now() < end);
    EXPECT_EQ(retained.find("address-7"), std::string::npos) << retained;
    EXPECT_NE(retained.find("homeassistant/number/thermo-rtu_kiln/emissivity/config {"), std::string::npos);
}

TEST_F(MqttThroughMosquitto, ACleanupClearsOnlyWhatThisBasePublishedBefore)
{
    const auto retained = [&](MqttPublisher& serving, const std::function<bool(const std::string&)>& done) {
        const Clock::time_point end = Clock::now() + kDeadline;
        std::string text;
        do {
            serving.waitFor(-1, 100ms);
            text = subscriber({"homeassistant/#"}, {"-W", "1"})->finish(5s).out;
        } while (!done(text) && Clock::now() < end);
        return text;
    };
    const auto has = [](const std::string& text, const std::string& node) {
        return text.find("homeassistant/sensor/" + node + "/object_temperature/config {") != std::string::npos;
    };
    {
        MqttPublisher before(settings("homeassistant"), {{1, "oven"}, {2, "dryer"}}, m_err);
        retained(before, [&](const std::string& text) { return has(text, "thermo-rtu_oven"); });
    }
    // Another line's base, whose node ids begin with this one's.
    MqttSettings line2 = settings("homeassistant");
    line2.baseTopic = "thermo-rtu/line2";
    MqttPublisher other(line2, {{1, "kiln"}}, m_err);
    ASSERT_TRUE(has(retained(other, [&](const std::string& text) { return has(text, "thermo-rtu_line2_kiln"); }),
                    "thermo-rtu_line2_kiln"));

    MqttPublisher after(settings("homeassistant"), {{2, "dryer"}}, m_err);
    const std::string text = retained(after, [&](const std::string& text) { return !has(text, "thermo-rtu_oven"); });
    EXPECT_FALSE(has(text, "thermo-rtu_oven")) << text;
    EXPECT_TRUE(has(text, "thermo-rtu_dryer")) << text;
    EXPECT_TRUE(has(text, "thermo-rtu_line2_kiln")) << text;
}

TEST_F(MqttThroughMosquitto, ABaseIsTakenWhileAnotherIsOnlineUnderIt)
{
    const auto check = [&](std::chrono::milliseconds staleStatusWait) {
        return checkBase(settings(), 5s, staleStatusWait).outcome;
    };
    EXPECT_EQ(check(0ms), BaseCheck::Outcome::Free) << "nothing retained";
    {
        MqttPublisher first(settings(), {{1, "kiln"}}, m_err);
        const auto watching = subscriber({"thermo-rtu/status"});
        ASSERT_TRUE(servedUntil(first, *watching, "thermo-rtu/status online"));
        // Publishing: taken at once, long before its status could be stale.
        std::future<BaseCheck::Outcome> looked = std::async(std::launch::async, check, 60s);
        const Clock::time_point end = Clock::now() + kDeadline;
        while (looked.wait_for(0ms) != std::future_status::ready && Clock::now() < end) {
            first.take(goodRead(2534));
            first.setOnline(1, true);
            first.waitFor(-1, 50ms);
        }
        ASSERT_EQ(looked.wait_for(0ms), std::future_status::ready);
        EXPECT_EQ(looked.get(), BaseCheck::Outcome::Taken);
        // Silent, but online for longer than a last will could take.
        EXPECT_EQ(check(200ms), BaseCheck::Outcome::Taken);
    }
    EXPECT_EQ(check(0ms), BaseCheck::Outcome::Free) << "gone, offline";

    // An "online" left by a watch whose connection died unseen, until its
    // last will comes; meanwhile another instance, whose base lies below
    // this one, publishes: no sign of life of this base.
    MqttSettings line2 = settings();
    line2.baseTopic = "thermo-rtu/line2";
    MqttPublisher other(line2, {{1, "kiln"}}, m_err);
    const auto publish = [&](const char* payload) {
        m_broker.publish("thermo-rtu/status", payload, true);
    };
    publish("online");
    std::future<BaseCheck::Outcome> looked = std::async(std::launch::async, check, 60s);
    for (int i = 0; i < 20; ++i) {
        other.take(goodRead(2534));
        other.setOnline(1, true);
        other.waitFor(-1, 50ms);
    }
    publish("offline");
    ASSERT_EQ(looked.wait_for(kDeadline), std::future_status::ready);
    EXPECT_EQ(looked.get(), BaseCheck::Outcome::Free);
    EXPECT_EQ(checkBase(line2, 5s, 0ms).outcome, BaseCheck::Outcome::Taken);
    m_broker.stop();
    const BaseCheck away = checkBase(settings(), 5s);
    EXPECT_EQ(away.outcome, BaseCheck::Outcome::NotLooked);
    EXPECT_EQ(away.why, "cannot connect");
}

struct ExpiryCase {
    int intervalMs;
    int timeoutMs;
    int seconds;
};

TEST(DiscoveryExpiry, ThreeRoundsRoundedUpAndNeverUnderTenSeconds)
{
    for (const ExpiryCase& round : {ExpiryCase{1000, 1000, 10}, ExpiryCase{0, 100, 10}, ExpiryCase{3000, 1000, 12},
                                    ExpiryCase{2500, 1001, 11}, ExpiryCase{60000, 500, 182}})
        EXPECT_EQ(
            discoveryExpiry(std::chrono::milliseconds(round.intervalMs), std::chrono::milliseconds(round.timeoutMs))
                .count(),
            round.seconds)
            << round.intervalMs << " + " << round.timeoutMs;
}

TEST_F(MqttThroughMosquitto, ReadingsWhileTheBrokerIsAwayArriveWhenItIsBack)
{
    MqttPublisher publisher(settings(), {{1, "kiln"}}, m_err);
    {
        const auto watching = subscriber({"thermo-rtu/status"});
        ASSERT_TRUE(servedUntil(publisher, *watching, "thermo-rtu/status online"));
    }
    m_broker.stop();
    for (std::uint16_t value : {3001, 3002, 3003}) {
        publisher.take(goodRead(value));
        publisher.setOnline(1, true);
        publisher.waitFor(-1, 200ms);
    }
    ASSERT_TRUE(m_broker.start());
    const auto watching = subscriber({"thermo-rtu/kiln/state"});
    for (const char* value : {"\"to_c\":30.01", "\"to_c\":30.02", "\"to_c\":30.03"})
        EXPECT_TRUE(servedUntil(publisher, *watching, value, 40s)) << value << ": " << watching->finish(0ms).out;
    EXPECT_EQ(publisher.dropped(), 0u);
    // Said once when it went, once when it came back.
    const std::string said = m_said.text();
    EXPECT_NE(said.find(": the connection was lost; tried again at growing intervals"), std::string::npos) << said;
    EXPECT_NE(said.find(": connected again"), std::string::npos) << said;
}

TEST_F(MqttThroughMosquitto, NoThreadForAConnectionIsAFailedTryAndALaterOneConnects)
{
    std::optional<MqttPublisher> publisher;
    {
        const ThreadsRefused refused;
        publisher.emplace(settings(), std::vector<PublishedSensor>{{1, "kiln"}}, m_err);
        publisher->take(goodRead(2534));
        publisher->setOnline(1, true);
    }
    EXPECT_NE(m_said.text().find(": cannot connect: no thread for it: "), std::string::npos) << m_said.text();
    // Read again and again, the next try (1 s on) connects.
    const auto watching = subscriber({"thermo-rtu/kiln/state"});
    const Clock::time_point end = Clock::now() + kDeadline;
    while (!watching->waitForOutput("\"to_c\":25.35", 0ms) && Clock::now() < end) {
        publisher->take(goodRead(2535));
        publisher->setOnline(1, true);
        publisher->waitFor(-1, 100ms);
    }
    EXPECT_TRUE(watching->waitForOutput("\"to_c\":25.35", 0ms)) << watching->finish(0ms).out;
}

TEST(MqttUnsent, BeyondTheLimitTheOldestAreDroppedAndCounted)
{
    MqttSettings settings;
    settings.host = "127.0.0.1";
    settings.port = freeLocalPort(); // nobody there
    SaidText said;
    {
        MqttPublisher publisher(settings, {{1, "kiln"}}, said.file());
        for (std::size_t i = 0; i < MqttPublisher::kMaxUnsent + 5; ++i) {
            publisher.take(goodRead(2534));
            publisher.setOnline(1, true);
        }
        EXPECT_EQ(publisher.dropped(), 5u);
    }
    // What was kept and never sent is said at the end.
    EXPECT_NE(said.text().find("MQTT: 10000 readings never reached the broker"), std::string::npos) << said.text();
}

} // namespace

// The broker's URL and the credentials file, read: a password never comes
// from the command line or a config file, and no message, of any fault,
// repeats one.

#include "cli_process.h"

#include "cli/cli_options.h"
#include "cli/mqtt_credentials.h"
#include "sim/sim_process.h"
#include "tests/support/scratch_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

const std::string kSecret = "s3cret-Kiln";

struct SecretCase {
    const char* name;
    std::string text;
};

// What a reader threw, or "" when it took the text.
template <typename Read> std::string messageOf(Read read)
{
    try {
        read();
    } catch (const UsageError& error) {
        return error.what();
    }
    return "";
}

class UrlWithUserInformation : public testing::TestWithParam<SecretCase> {};

// Whatever else is wrong with it, a URL that carries a user or password is
// refused for that, naming where they go, and the secret is not repeated.
TEST_P(UrlWithUserInformation, IsRefusedWithoutItsSecret)
{
    const std::string message = messageOf([] { parseMqttUrl(GetParam().text, "--mqtt"); });
    EXPECT_NE(message.find("--mqtt: "), std::string::npos) << message;
    EXPECT_NE(message.find("--mqtt-credentials"), std::string::npos) << message;
    EXPECT_EQ(message.find(kSecret), std::string::npos) << message;
}

INSTANTIATE_TEST_SUITE_P(
    Urls, UrlWithUserInformation,
    testing::Values(SecretCase{"user_and_password", "mqtt://plant:" + kSecret + "@broker"},
                    SecretCase{"user_and_password_and_port", "mqtts://plant:" + kSecret + "@broker:8883"},
                    SecretCase{"password_as_the_user", "mqtt://" + kSecret + "@broker"},
                    SecretCase{"password_holding_an_at", "mqtt://plant:" + kSecret + "@x@broker"},
                    SecretCase{"password_holding_a_colon", "mqtt://plant:a:" + kSecret + "@broker"},
                    SecretCase{"password_holding_a_slash", "mqtt://plant:a/" + kSecret + "@broker"},
                    SecretCase{"no_host_after_it", "mqtt://plant:" + kSecret + "@"},
                    SecretCase{"bad_port_after_it", "mqtt://plant:" + kSecret + "@broker:port"},
                    SecretCase{"ipv6_host_after_it", "mqtt://plant:" + kSecret + "@[::1]:1883"},
                    SecretCase{"no_scheme", "plant:" + kSecret + "@broker"},
                    SecretCase{"another_scheme", "http://plant:" + kSecret + "@broker"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MqttUrl, HostAndPortAreTaken)
{
    const MqttSettings plain = parseMqttUrl("mqtt://broker.local", "--mqtt");
    EXPECT_EQ(plain.host, "broker.local");
    EXPECT_EQ(plain.port, 1883);
    EXPECT_FALSE(plain.tls);
    const MqttSettings tls = parseMqttUrl("mqtts://[::1]:8884", "--mqtt");
    EXPECT_EQ(tls.host, "::1");
    EXPECT_EQ(tls.port, 8884);
    EXPECT_TRUE(tls.tls);
    EXPECT_TRUE(tls.user.empty());
}

// A config file lands in the journal when it is wrong: its line is refused
// the same way, naming the line.
TEST(MqttUrl, FromAConfigFileIsRefusedWithoutItsSecret)
{
    ScratchFolder folder;
    ASSERT_TRUE(folder.made());
    const std::string config = folder.file("watch.conf");
    std::ofstream(config) << "port /dev/thermo-rtu-no-port\nmqtt mqtt://plant:" << kSecret << "@broker\n";
    const ProcessResult run = runCli({"--config", config, "watch"});
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find("--mqtt (" + config + " line 2): "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("--mqtt-credentials"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(kSecret), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find(kSecret), std::string::npos) << run.out;
}

struct CredentialsCase {
    const char* name;
    std::string text;
    std::string user;
    std::string password;
};

class CredentialsFile : public testing::TestWithParam<CredentialsCase> {};

TEST_P(CredentialsFile, GivesItsUserAndPassword)
{
    const MqttCredentials credentials = parseMqttCredentials(GetParam().text, "mqtt.secret");
    EXPECT_EQ(credentials.user, GetParam().user);
    EXPECT_EQ(credentials.password, GetParam().password);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, CredentialsFile,
    testing::Values(
        CredentialsCase{"plain", "plant\n" + kSecret + "\n", "plant", kSecret},
        CredentialsCase{"without_a_last_line_end", "plant\n" + kSecret, "plant", kSecret},
        CredentialsCase{"crlf_line_ends", "plant\r\n" + kSecret + "\r\n", "plant", kSecret},
        CredentialsCase{"byte_order_mark",
                        "\xEF\xBB\xBF"
                        "plant\n" +
                            kSecret + "\n",
                        "plant", kSecret},
        CredentialsCase{"byte_order_mark_and_crlf",
                        "\xEF\xBB\xBF"
                        "plant\r\n" +
                            kSecret + "\r\n",
                        "plant", kSecret},
        CredentialsCase{"blanks_are_the_passwords_own", "plant\n " + kSecret + " \n", "plant", " " + kSecret + " "},
        CredentialsCase{"an_empty_password_line", "plant\n\n", "plant", ""},
        CredentialsCase{"lines_after_the_password", "plant\n" + kSecret + "\n# rotated in May\n", "plant", kSecret}),
    [](const auto& info) { return std::string(info.param.name); });

class CredentialsRefused : public testing::TestWithParam<SecretCase> {};

// Every way the file can be wrong is said naming the file, never its text.
TEST_P(CredentialsRefused, WithoutTheSecret)
{
    const std::string message = messageOf([] { parseMqttCredentials(GetParam().text, "mqtt.secret"); });
    EXPECT_NE(message.find("--mqtt-credentials: mqtt.secret "), std::string::npos) << message;
    EXPECT_EQ(message.find(kSecret), std::string::npos) << message;
}

INSTANTIATE_TEST_SUITE_P(Texts, CredentialsRefused,
                         testing::Values(SecretCase{"empty", ""}, SecretCase{"user_alone", "plant"},
                                         SecretCase{"user_alone_with_its_line_end", "plant\n"},
                                         SecretCase{"user_alone_with_crlf", "plant\r\n"},
                                         SecretCase{"byte_order_mark_and_user_alone", "\xEF\xBB\xBF"
                                                                                      "plant\n"},
                                         SecretCase{"no_user_before_the_password", "\n" + kSecret + "\n"},
                                         SecretCase{"byte_order_mark_alone", "\xEF\xBB\xBF"},
                                         SecretCase{"crlf_alone", "\r\n" + kSecret}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CredentialsFileOnDisk, ThatCannotBeReadIsNamed)
{
    ScratchFolder folder;
    ASSERT_TRUE(folder.made());
    const std::string missing = folder.file("missing");
    EXPECT_EQ(messageOf([&] { readMqttCredentials(missing); }),
              "--mqtt-credentials: " + missing + ": No such file or directory");
    const std::string folderItself = folder.file("");
    EXPECT_EQ(messageOf([&] { readMqttCredentials(folderItself); }),
              "--mqtt-credentials: " + folderItself + ": Is a directory");
    const std::string file = folder.file("mqtt.secret");
    std::ofstream(file) << "\xEF\xBB\xBF"
                           "plant\r\n"
                        << kSecret << "\r\n";
    EXPECT_EQ(readMqttCredentials(file).password, kSecret);
}

// A file without its password line stops watch before it starts, with the
// usage exit, saying so.
TEST(CredentialsFileOnDisk, WithoutAPasswordLineIsAUsageError)
{
    ScratchFolder folder;
    ASSERT_TRUE(folder.made());
    const std::string file = folder.file("mqtt.secret");
    std::ofstream(file) << "plant\n";
    SimProcess sim({"--fixed"});
    ASSERT_TRUE(sim.isRunning()) << sim.error();
    const ProcessResult run =
        runCli({"--port", sim.portPath(), "watch", "--mqtt", "mqtt://127.0.0.1", "--mqtt-credentials", file});
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find("--mqtt-credentials: " + file + " has no password line"), std::string::npos) << run.err;
}

} // namespace

/*
 * Names a client and, before it connects, gives it its login and TLS, turning libmosquitto's error
 * codes into exceptions that say which step failed.
 */
#include "publish/mqtt_client.h"

#include "publish/mqtt_publisher.h"

#include "publish/mosquitto_library.h"

#include <cstdio>
#include <random>
#include <stdexcept>
#include <unistd.h>

namespace {

void check(int result, const char* what)
{
    if (result != MOSQ_ERR_SUCCESS)
        throw std::runtime_error(std::string(what) + ": " + mosquittoLibrary().strerror(result));
}

} // namespace

std::string uniqueClientId(const std::string& baseTopic)
{
    // Zeroed and offered one byte short, so that a host name cut to fit still ends in a null.
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0)
        host[0] = '\0';
    // Eight hex digits and the null: 255 becomes "000000ff".
    char random[9];
    std::snprintf(random, sizeof random, "%08x", static_cast<unsigned>(std::random_device{}()));
    return std::string(host) + ':' + baseTopic + ':' + random;
}

void setAccess(mosquitto* client, const MqttSettings& settings)
{
    // Without a user, a password alone is ignored.
    if (!settings.user.empty())
        check(mosquittoLibrary().username_pw_set(client, settings.user.c_str(), settings.password.c_str()),
              "MQTT user");
    // Without a CA file, the system's certificate directory is used.
    if (settings.tls)
        check(settings.caFile.empty()
                  ? mosquittoLibrary().tls_set(client, nullptr, "/etc/ssl/certs", nullptr, nullptr, nullptr)
                  : mosquittoLibrary().tls_set(client, settings.caFile.c_str(), nullptr, nullptr, nullptr, nullptr),
              "MQTT TLS");
}

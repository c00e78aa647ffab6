// Reads arbitrary text as the --mqtt URL: a broker taken has a host and a
// port, and a URL holding user information is refused without a word of it.

#include "cli/cli_options.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void require(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "mqtt url: %s\n", what);
        std::abort();
    }
}

const std::string kUserRefused = "--mqtt: the URL holds a user or password, which would show in process lists and "
                                 "logs; give them in a file with --mqtt-credentials FILE";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string url(reinterpret_cast<const char*>(data), size);
    const bool userInformation = url.find('@') != std::string::npos;
    try {
        const MqttSettings broker = parseMqttUrl(url, "--mqtt");
        require(!userInformation, "a URL with user information taken");
        require(!broker.host.empty(), "a broker without a host");
        require(broker.port >= 1 && broker.port <= 65535, "a port out of range");
        require(broker.tls == (url.compare(0, 8, "mqtts://") == 0), "TLS not as the scheme says");
        require(broker.user.empty() && broker.password.empty(), "a user from the URL");
    } catch (const UsageError& error) {
        require(!userInformation || error.what() == kUserRefused, "user information refused with other words");
    }
    return 0;
}

// Reads arbitrary text as the --mqtt-credentials file: what it takes is one
// line each, without line ends, and a refusal is one of its fixed messages,
// which repeat nothing of the file.

#include "cli/cli_options.h"
#include "cli/mqtt_credentials.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void require(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "mqtt credentials: %s\n", what);
        std::abort();
    }
}

// A CR before the line's own CRLF is the line's (a password may hold one).
bool holdsLineEnd(const std::string& text)
{
    return text.find('\n') != std::string::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const MqttCredentials credentials = parseMqttCredentials(text, "mqtt.secret");
        require(!credentials.user.empty(), "no user taken");
        require(!holdsLineEnd(credentials.user) && !holdsLineEnd(credentials.password), "a line end taken");
        require(credentials.user.size() + credentials.password.size() + 1 <= text.size(), "more than the file");
    } catch (const UsageError& error) {
        const std::string message = error.what();
        require(message == "--mqtt-credentials: mqtt.secret has no user on its first line" ||
                    message == "--mqtt-credentials: mqtt.secret has no password line (the second line)",
                "a refusal in other words");
    }
    return 0;
}

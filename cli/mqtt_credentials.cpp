#include "cli/mqtt_credentials.h"

#include "cli/cli_options.h"
#include "cli/config_file.h"

#include <optional>

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The next line of `text`, without its line end, taken off `text`; none at
// the end.
std::optional<std::string> takeLine(std::string_view& text)
{
    if (text.empty())
        return std::nullopt;
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    return std::string(line);
}

} // namespace

MqttCredentials parseMqttCredentials(std::string_view text, const std::string& path)
{
    if (text.starts_with(kByteOrderMark))
        text.remove_prefix(kByteOrderMark.size());
    MqttCredentials credentials;
    credentials.user = takeLine(text).value_or(std::string());
    if (credentials.user.empty())
        throw UsageError("--mqtt-credentials: " + path + " has no user on its first line");
    const std::optional<std::string> password = takeLine(text);
    if (!password)
        throw UsageError("--mqtt-credentials: " + path + " has no password line (the second line)");
    credentials.password = *password;
    return credentials;
}

MqttCredentials readMqttCredentials(const std::string& path)
{
    return parseMqttCredentials(fileText(path, "--mqtt-credentials"), path);
}

#pragma once

#include <string>
#include <string_view>

// The broker's user and password, from the file --mqtt-credentials names:
// the user on the first line, the password on the second (present, even if
// empty). CRLF line ends and a UTF-8 byte order mark at the start, as an
// editor elsewhere may write them, are taken as plain line ends and nothing.
// No message repeats the file's text: the password is nobody's to see.
struct MqttCredentials {
    std::string user;
    std::string password;
};

// From the file's text; `path` names the file in messages. Throws UsageError.
MqttCredentials parseMqttCredentials(std::string_view text, const std::string& path);

// The file at `path`, read and parsed. Throws UsageError.
MqttCredentials readMqttCredentials(const std::string& path);

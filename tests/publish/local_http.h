#pragma once

#include <cstdint>
#include <optional>
#include <string>

// A TCP port on 127.0.0.1 that nothing listens on now (the system's choice
// of a free one); 0 if none could be had.
std::uint16_t freeLocalPort();

// Whether something takes connections on 127.0.0.1:`port` now.
bool acceptsConnections(std::uint16_t port);

// The body of a plain HTTP/1.0 GET from 127.0.0.1:`port`, or none when the
// connection fails or the status is not 200.
std::optional<std::string> httpGet(std::uint16_t port, const std::string& target);

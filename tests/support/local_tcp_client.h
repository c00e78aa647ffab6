#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

// A test's client of a server on 127.0.0.1: a blocking TCP connection made
// at once, and what comes back on it.

// A connection to `port` on 127.0.0.1, or -1.
int connectTo(std::uint16_t port);

// Exactly `count` bytes, or what came before the deadline or the close.
std::vector<std::uint8_t> receive(int fd, std::size_t count, std::chrono::milliseconds deadline);

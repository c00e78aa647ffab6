#pragma once

#include <cstdint>
#include <string>

#include "net/stream_address.h"

// TCP sockets as the stream ports and their servers use them: non-blocking,
// closed on exec, without Nagle's delay (a request or an answer is one small
// write that must go at once).

// A socket listening on `address` (SO_REUSEADDR, so that a restarted server
// finds its port at once); -1 with `failure` saying why, the address first.
int openListeningSocket(const ListenAddress& address, std::string& failure);

// The port a listening socket has: the one the system picked for port 0.
std::uint16_t listeningPort(int fd);

// The next waiting connection, made ready as above; -1 when none is waiting
// (or it went before it was taken).
int acceptConnection(int listeningFd);

// "HOST:PORT", an IPv6 host in brackets, as a listening socket is reported.
std::string listenAddressText(const std::string& host, std::uint16_t port);
